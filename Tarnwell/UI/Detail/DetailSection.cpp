/*
 * Lays out a section's content in a padded vertical stack and paints a rounded box behind it, in
 * colours taken from the current palette.
 */
#include "Tarnwell/UI/Detail/DetailSection.h"

#include <QPainter>
#include <QVBoxLayout>

#include "Tarnwell/UI/Common/TextStyles.h"

namespace tarnwell::ui {

DetailSection::DetailSection(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);
}

void DetailSection::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = TextStyles::color(ForegroundStyle::quaternary, palette());
    fill.setAlphaF(fill.alphaF() * 0.35f);
    QColor border = TextStyles::color(ForegroundStyle::quaternary, palette());
    painter.setPen(QPen(border, 0.5));
    painter.setBrush(fill);
    // The half-pixel inset keeps the border inside the widget: a width of 100 is drawn from 0.5 to
    // 99.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

}  // namespace tarnwell::ui
