/*
 * Paints a push button as a rounded pill with a centred label, without the style's help. The size
 * hint and the painting share the same padding, so at its hinted size the label has just the room
 * its text needs.
 */
#include "Tarnwell/UI/Lists/RowMergeButton.h"

#include <QPainter>
#include <QPainterPath>

namespace tarnwell::ui {

namespace {

constexpr int horizontalPadding = 12;
constexpr int verticalPadding = 3;
constexpr qreal cornerRadius = 5;

}  // namespace

RowMergeButton::RowMergeButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
}

void RowMergeButton::setColors(const QColor& fill, const QColor& text) {
    if (fill == fill_ && text == text_) return;
    fill_ = fill;
    text_ = text;
    update();
}

QSize RowMergeButton::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    // A label 40 wide in a font 16 high gives 64 by 22; an empty label still leaves a pill 24
    // wide.
    return {metrics.horizontalAdvance(text()) + 2 * horizontalPadding, metrics.height() + 2 * verticalPadding};
}

QSize RowMergeButton::minimumSizeHint() const {
    // Equal to the hint, so a layout does not squeeze the pill below its label.
    return sizeHint();
}

void RowMergeButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so pill and label fade together.
    if (isDown()) painter.setOpacity(0.75);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(pill, fill_);
    painter.setPen(text_);
    painter.setFont(font());
    painter.drawText(rect().adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding),
                     Qt::AlignCenter | Qt::TextSingleLine, text());
}

}  // namespace tarnwell::ui
