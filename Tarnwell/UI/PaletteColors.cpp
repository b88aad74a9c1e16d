/*
 * Maps each colour name to a concrete colour for the palette passed in, keeping no state.
 */
#include "Tarnwell/UI/PaletteColors.h"

#include "Tarnwell/UI/Palette.h"
#include "Tarnwell/UI/TextStyles.h"

namespace tarnwell::ui {

QColor resolveColor(PaletteColor color, const QPalette& palette) {
    // There is no default case, so a compiler that checks enum switches can point out a name added
    // later.
    switch (color) {
        case PaletteColor::accent:
            return Palette::accent(palette);
        case PaletteColor::green:
            return Palette::green.resolve(palette);
        case PaletteColor::red:
            return Palette::red.resolve(palette);
        case PaletteColor::amber:
            return Palette::amber.resolve(palette);
        case PaletteColor::blue:
            return Palette::blue.resolve(palette);
        case PaletteColor::purple:
            return Palette::purple.resolve(palette);
        case PaletteColor::secondary:
            return TextStyles::color(ForegroundStyle::secondary, palette);
    }
    // Reached only by a value that matches none of the cases.
    return TextStyles::color(ForegroundStyle::secondary, palette);
}

}  // namespace tarnwell::ui
