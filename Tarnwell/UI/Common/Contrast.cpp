/*
 * Measures how well colours stand out from a background and picks among candidates by that.
 * firstReaching flattens each candidate with composite first, since ratio ignores alpha, and ratio
 * then compares the luminances of the two colours.
 */
#include "Tarnwell/UI/Common/Contrast.h"

#include <algorithm>
#include <cmath>

namespace tarnwell::ui::Contrast {

namespace {

double channel(double value) {
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& color) {
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

}  // namespace

QColor composite(const QColor& over, const QColor& under) {
    const double a = over.alphaF();
    return QColor::fromRgbF(static_cast<float>(over.redF() * a + under.redF() * (1 - a)),
                            static_cast<float>(over.greenF() * a + under.greenF() * (1 - a)),
                            static_cast<float>(over.blueF() * a + under.blueF() * (1 - a)));
}

double ratio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // White on black gives 1.05 / 0.05 = 21; the 0.05 also keeps the divisor above zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor firstReaching(double minimum, const QColor& background, std::initializer_list<QColor> candidates) {
    // Stays an invalid QColor when the list is empty.
    QColor best;
    double bestRatio = -1;
    for (const QColor& candidate : candidates) {
        const double r = ratio(composite(candidate, background), background);
        // Returned as passed in, alpha included, not as composited.
        if (r >= minimum) return candidate;
        if (r > bestRatio) {
            best = candidate;
            bestRatio = r;
        }
    }
    return best;
}

}  // namespace tarnwell::ui::Contrast
