/*
 * Paints a translucent capsule behind a label's text, both in the colour of the watch's state.
 * Setting a watch stores its content and resolves the colour, which goes into the label's palette
 * for the text and into a field for the painting.
 */
#include "Tarnwell/UI/Detail/WatchStateLabel.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "Tarnwell/UI/Common/PaletteColors.h"
#include "Tarnwell/UI/Common/TextStyles.h"

namespace tarnwell::ui {

WatchStateLabel::WatchStateLabel(QWidget* parent) : QLabel(parent) {
    applyFont(parent ? parent->font() : QApplication::font());
    setContentsMargins(7, 1, 7, 1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void WatchStateLabel::applyFont(const QFont& base) {
    // Derived from the font passed in, not from the label's own, which is the result of an earlier
    // call.
    QFont font = TextStyles::font(TextStyle::caption, base);
    font.setWeight(QFont::Medium);
    setFont(font);
}

void WatchStateLabel::setWatch(const Watch& watch) {
    content_ = watchStateLabel(watch);
    setText(QString::fromStdString(content_.text));
    setToolTip(QString::fromStdString(content_.help));
    applyColor();
}

void WatchStateLabel::applyColor() {
    // Against the surroundings, not our own palette, whose text colour is the result.
    const QPalette base = parentWidget() ? parentWidget()->palette() : QApplication::palette();
    color_ = PaletteColors::resolve(content_.color, base);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, color_);
    setPalette(palette);
    update();
}

void WatchStateLabel::paintEvent(QPaintEvent* event) {
    {
        // This painter must end with the block, since QLabel opens its own on the same widget. The
        // capsule comes first so that the text lies on top; its radius is half the height, 9 for a
        // label 18 high.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds(rect());
        QPainterPath capsule;
        capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
        painter.fillPath(capsule, PaletteColors::withOpacity(color_, 0.15));
    }
    QLabel::paintEvent(event);
}

void WatchStateLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // Our own palette change above sends PaletteChange too; only a new application palette needs work.
    if (event->type() == QEvent::ApplicationPaletteChange) applyColor();
}

}  // namespace tarnwell::ui
