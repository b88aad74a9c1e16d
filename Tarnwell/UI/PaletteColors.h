#pragma once

#include <QColor>
#include <QPalette>

#include "Tarnwell/AppModel/PaletteColor.h"

namespace tarnwell::ui {

// The colour a model-side palette name stands for, in the given palette's appearance; `secondary` is the
// palette's secondary foreground.
QColor resolveColor(PaletteColor color, const QPalette& palette);

}  // namespace tarnwell::ui
