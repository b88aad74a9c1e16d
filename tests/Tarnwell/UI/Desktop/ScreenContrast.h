#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

namespace tarnwell::ui::test {

// The contrast a user sees of the text in `area` (logical pixels of `widget`) on the screen now: between the
// area's most common colour, its background, and the pixel that stands out from it the most, the core of
// the text's strokes. A part of the window past the screen's edge is measured as the window draws it.
double measuredContrast(const QWidget* widget, QRect area);
inline double measuredContrast(const QWidget* widget) {
    return measuredContrast(widget, widget->rect());
}
// The colour most of `area` (logical pixels of `widget`) shows on the screen now: what its text is drawn on.
QColor measuredBackground(const QWidget* widget, QRect area);

}  // namespace tarnwell::ui::test
