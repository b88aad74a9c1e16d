/*
 * Turns colour names into colours for a given palette, through the shared palette or, for
 * secondary, the text styles, and scales a colour's alpha.
 */
#include "Tarnwell/UI/Common/PaletteColors.h"

#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Common/TextStyles.h"

namespace tarnwell::ui::PaletteColors {

QColor resolve(PaletteColor color, const QPalette& palette) {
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
        // Leaves the switch for the return below, which also gives a value outside the enumeration
        // a colour.
        case PaletteColor::secondary:
            break;
    }
    return TextStyles::color(ForegroundStyle::secondary, palette);
}

QColor withOpacity(QColor color, double opacity) {
    // Multiplies rather than replaces: alpha 0.5 at opacity 0.5 becomes 0.25.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

}  // namespace tarnwell::ui::PaletteColors
