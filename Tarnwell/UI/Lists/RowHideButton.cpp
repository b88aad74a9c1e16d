/*
 * Draws a tool button in a text colour and opacity that are kept as plain members and applied when
 * it paints. An effect object exists only while the opacity lies strictly between zero and one.
 */
#include "Tarnwell/UI/Lists/RowHideButton.h"

#include <QGraphicsOpacityEffect>
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace tarnwell::ui {

RowHideButton::RowHideButton(QWidget* parent) : QToolButton(parent) {}

void RowHideButton::setTextColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void RowHideButton::setOpacity(double opacity) {
    if (opacity == opacity_) return;
    opacity_ = opacity;
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    if (opacity <= 0 || opacity >= 1) {
        // Qt deletes the installed effect here. Going from 0.5 to 0.7 reuses the effect, going on
        // to 1 drops it.
        if (effect) setGraphicsEffect(nullptr);
    } else {
        if (!effect) {
            effect = new QGraphicsOpacityEffect(this);
            setGraphicsEffect(effect);
        }
        effect->setOpacity(opacity);
    }
    update();
}

void RowHideButton::paintEvent(QPaintEvent*) {
    if (opacity_ <= 0) return;
    // As QToolButton draws itself, with the text roles of the option's palette in the button's colour.
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // Only this local option is recoloured; the widget's own palette stays as it is.
    if (color_.isValid()) {
        for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
            option.palette.setColor(role, color_);
    }
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

}  // namespace tarnwell::ui
