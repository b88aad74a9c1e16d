#include "Tarnwell/UI/Common/TintedLabel.h"

#include <QPainter>
#include <QStyle>

namespace tarnwell::ui {

TintedLabel::TintedLabel(QWidget* parent) : QLabel(parent) {
    // Forge and agent texts are never taken as rich text.
    setTextFormat(Qt::PlainText);
}

void TintedLabel::setTextColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

QColor TintedLabel::textColor() const {
    return color_.isValid() ? color_
                            : palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole());
}

void TintedLabel::paintEvent(QPaintEvent* event) {
    if (!color_.isValid() || !pixmap().isNull() || textFormat() != Qt::PlainText || margin() != 0 ||
        indent() > 0 || frameWidth() != 0) {
        QLabel::paintEvent(event);
        return;
    }
    // What QLabel draws for plain text without frame or margin, with the pen set here instead of taken
    // from the palette.
    QPainter painter(this);
    const Qt::LayoutDirection direction = text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    // `alignment()` leaves out the wrapping a word-wrapped label draws with.
    const int flags = int(QStyle::visualAlignment(direction, alignment())) |
                      (direction == Qt::LeftToRight ? Qt::TextForceLeftToRight : Qt::TextForceRightToLeft) |
                      (wordWrap() ? Qt::TextWordWrap : 0);
    painter.setPen(color_);
    style()->drawItemText(&painter, contentsRect(), flags, palette(), isEnabled(), text(), QPalette::NoRole);
}

}  // namespace tarnwell::ui
