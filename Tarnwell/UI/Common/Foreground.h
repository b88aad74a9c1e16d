#pragma once

#include <QColor>

class QWidget;

namespace tarnwell::ui {

// Draws the widget's text in `color`, whether the widget is a label, a button or a text field. The colour
// is fixed once set: a view that takes it from its palette sets it again after every palette change.
void setForeground(QWidget* widget, const QColor& color);

}  // namespace tarnwell::ui
