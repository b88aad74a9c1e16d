#pragma once

#include <QColor>
#include <QPalette>

namespace tarnwell::ui::RowColors {

// The background of the main window's selected row.
QColor selectionFill(const QPalette& palette);
// The background of a row under the pointer in the popup: the quaternary fill at 0.6.
QColor hoverFill(const QPalette& palette);
// The ring around the row the keyboard is on: the highlight colour where it stands out from the list's
// background (the window's) by at least 3:1, else the text colour.
QColor focusRing(const QPalette& palette);
inline constexpr qreal focusRingWidth = 2;
// The merge pill: green with the text colour of the two (black, white) that reads best on it, or, when the
// merge cannot start, the quaternary fill with secondary text.
QColor mergeFill(bool enabled, const QPalette& palette);
QColor mergeText(bool enabled, const QPalette& palette);

}  // namespace tarnwell::ui::RowColors
