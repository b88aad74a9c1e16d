#include "Tarnwell/UI/Common/Divider.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include "Tarnwell/UI/Common/TextStyles.h"

namespace tarnwell::ui {

Divider::Divider(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::HLine);
    setFrameShadow(QFrame::Plain);
    applyColor();
}

void Divider::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // A palette inherited from a window that turned dark needs the line's colour worked out again.
    if (event->type() == QEvent::PaletteChange && !applying_) applyColor();
}

void Divider::applyColor() {
    applying_ = true;
    // Worked out from what the line inherits: its own palette keeps the colour set last time.
    const QPalette inherited = parentWidget() ? parentWidget()->palette() : QApplication::palette();
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, lineColor(inherited));
    setPalette(palette);
    applying_ = false;
}

QColor Divider::lineColor(const QPalette& palette) {
    return TextStyles::color(ForegroundStyle::quaternary, palette);
}

void Divider::paint(QPainter& painter, const QWidget& widget, const QRect& area) {
    // As a plain horizontal frame draws itself, clipped to the area as the widget would be.
    QStyleOptionFrame line;
    line.initFrom(&widget);
    line.frameShape = QFrame::HLine;
    line.lineWidth = 1;
    line.midLineWidth = 0;
    line.palette.setColor(QPalette::WindowText, lineColor(widget.palette()));
    line.rect = area;
    painter.save();
    painter.setClipRect(area);
    widget.style()->drawControl(QStyle::CE_ShapedFrame, &line, &painter, &widget);
    painter.restore();
}

}  // namespace tarnwell::ui
