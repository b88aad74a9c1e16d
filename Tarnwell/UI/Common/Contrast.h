#pragma once

#include <QColor>
#include <initializer_list>

namespace tarnwell::ui::Contrast {

// `over` drawn on the opaque `under`, as the screen shows it.
QColor composite(const QColor& over, const QColor& under);
// The contrast ratio of two opaque colours as the accessibility guidelines define it (1 to 21).
double ratio(const QColor& a, const QColor& b);
// The first of `candidates` with at least `minimum` contrast against `background`, else the one with the most.
QColor firstReaching(double minimum, const QColor& background, std::initializer_list<QColor> candidates);

}  // namespace tarnwell::ui::Contrast
