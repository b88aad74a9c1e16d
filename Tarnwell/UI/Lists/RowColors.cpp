/*
 * Derives the list rows' colours from the palette passed in and keeps no state, so callers ask
 * again when the palette changes. The merge pill's text is chosen against its own fill, so both
 * must be asked for with the same flag and palette.
 */
#include "Tarnwell/UI/Lists/RowColors.h"

#include "Tarnwell/UI/Common/Contrast.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Common/TextStyles.h"

namespace tarnwell::ui::RowColors {

QColor selectionFill(const QPalette& palette) {
    QColor fill = palette.color(QPalette::Highlight);
    // Replaces whatever alpha the highlight has, while the hover fill scales its own: 0.1 there
    // becomes 0.06.
    fill.setAlphaF(0.25f);
    return fill;
}

QColor hoverFill(const QPalette& palette) {
    QColor fill = TextStyles::color(ForegroundStyle::quaternary, palette);
    fill.setAlphaF(fill.alphaF() * 0.6f);
    return fill;
}

QColor focusRing(const QPalette& palette) {
    const QColor background = palette.color(QPalette::Window);
    return Contrast::firstReaching(3.0, background,
                                   {palette.color(QPalette::Highlight), palette.color(QPalette::Text)});
}

QColor mergeFill(bool enabled, const QPalette& palette) {
    return enabled ? Palette::green.resolve(palette) : TextStyles::color(ForegroundStyle::quaternary, palette);
}

QColor mergeText(bool enabled, const QPalette& palette) {
    if (!enabled) return TextStyles::color(ForegroundStyle::secondary, palette);
    const QColor fill = mergeFill(true, palette);
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    // Contrast ratios of 7 for black and 3 for white give black; a tie also goes to black.
    return Contrast::ratio(black, fill) >= Contrast::ratio(white, fill) ? black : white;
}

}  // namespace tarnwell::ui::RowColors
