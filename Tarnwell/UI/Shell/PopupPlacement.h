#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace tarnwell::ui {

// Where the tray popup's top-left corner goes: under the tray icon when the icon sits in the upper half of
// the screen, above it otherwise, centred on it, and always inside the screen's available area. Without an
// icon rectangle (some trays report none) the pointer stands in for it.
QPoint popupPosition(const QRect& anchor, const QSize& popupSize, const QRect& available);

}  // namespace tarnwell::ui
