#include "Tarnwell/UI/Common/TextStyles.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <algorithm>
#include <iterator>

#include "Tarnwell/UI/Common/Contrast.h"

namespace tarnwell::ui::TextStyles {

namespace {

constexpr double bodySize = 13.0;

}  // namespace

double pointSize(TextStyle style) {
    switch (style) {
        case TextStyle::largeTitle:
            return 26;
        case TextStyle::title:
            return 22;
        case TextStyle::title2:
            return 17;
        case TextStyle::title3:
            return 15;
        case TextStyle::headline:
            return 13;
        case TextStyle::subheadline:
            return 11;
        case TextStyle::body:
            return 13;
        case TextStyle::callout:
            return 12;
        case TextStyle::footnote:
            return 10;
        case TextStyle::caption:
            return 10;
        case TextStyle::caption2:
            return 10;
    }
    return bodySize;
}

QFont font(TextStyle style, const QFont& base) {
    QFont result = base;
    const double baseSize = base.pointSizeF() > 0 ? base.pointSizeF() : bodySize;
    result.setPointSizeF(baseSize * pointSize(style) / bodySize);
    if (style == TextStyle::headline) result.setWeight(QFont::DemiBold);
    return result;
}

QFont font(TextStyle style) {
    return font(style, QGuiApplication::font());
}

QFont monospaced(TextStyle style) {
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSizeF(QGuiApplication::font().pointSizeF());
    return font(style, fixed);
}

namespace {

// Small text reads at 4.5:1 on what it is drawn on.
constexpr double readable = 4.5;

// The secondary level: the text colour at 0.7, or more where a palette needs it to read on every surface
// the views draw it on: the window, a text view's base, and a selected row (the highlight at a quarter over
// either). 0.7 leaves room for the tints of banners and for antialiased strokes, which never reach the full
// colour. At half, small text read at about 3:1.
float secondaryOpacity(const QPalette& palette) {
    QColor highlight = palette.color(QPalette::Highlight);
    highlight.setAlphaF(0.25f);
    const QColor window = palette.color(QPalette::Window);
    const QColor base = palette.color(QPalette::Base);
    const QColor grounds[] = {window, base, Contrast::composite(highlight, window),
                              Contrast::composite(highlight, base)};
    QColor text = palette.color(QPalette::WindowText);
    for (float opacity = 0.7f; opacity < 1.0f; opacity += 0.02f) {
        text.setAlphaF(opacity);
        const bool reads = std::all_of(std::begin(grounds), std::end(grounds), [&](const QColor& ground) {
            return Contrast::ratio(Contrast::composite(text, ground), ground) >= readable;
        });
        if (reads) return opacity;
    }
    return 1.0f;
}

}  // namespace

QColor color(ForegroundStyle style, const QPalette& palette) {
    QColor color = palette.color(QPalette::WindowText);
    switch (style) {
        case ForegroundStyle::primary:
            color.setAlphaF(0.85f);
            break;
        case ForegroundStyle::secondary:
            color.setAlphaF(secondaryOpacity(palette));
            break;
        case ForegroundStyle::tertiary:
            color.setAlphaF(0.26f);
            break;
        case ForegroundStyle::quaternary:
            color.setAlphaF(0.1f);
            break;
    }
    return color;
}

}  // namespace tarnwell::ui::TextStyles
