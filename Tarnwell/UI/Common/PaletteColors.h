#pragma once

#include <QColor>
#include <QPalette>

#include "Tarnwell/AppModel/Common/PaletteColor.h"

namespace tarnwell::ui::PaletteColors {

// A display-free colour name drawn against `palette`; `secondary` is the secondary text colour.
QColor resolve(PaletteColor color, const QPalette& palette);

// `color` at `opacity` (0…1) of its own alpha.
QColor withOpacity(QColor color, double opacity);

}  // namespace tarnwell::ui::PaletteColors
