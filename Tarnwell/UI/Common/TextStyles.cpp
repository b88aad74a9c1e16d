#include "Tarnwell/UI/Common/TextStyles.h"

#include <QFontDatabase>
#include <QGuiApplication>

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

QColor color(ForegroundStyle style, const QPalette& palette) {
    QColor color = palette.color(QPalette::WindowText);
    switch (style) {
        case ForegroundStyle::primary:
            color.setAlphaF(0.85f);
            break;
        case ForegroundStyle::secondary:
            color.setAlphaF(0.5f);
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
