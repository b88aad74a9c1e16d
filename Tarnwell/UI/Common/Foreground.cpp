/*
 * Overwrites three text roles in a copy of the widget's palette, in every colour group, so
 * disabled text takes the colour too.
 */
#include "Tarnwell/UI/Common/Foreground.h"

#include <QPalette>
#include <QWidget>

namespace tarnwell::ui {

void setForeground(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

}  // namespace tarnwell::ui
