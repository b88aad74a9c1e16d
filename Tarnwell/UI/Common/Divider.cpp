#include "Tarnwell/UI/Common/Divider.h"

#include <QApplication>
#include <QEvent>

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
    palette.setColor(QPalette::WindowText, TextStyles::color(ForegroundStyle::quaternary, inherited));
    setPalette(palette);
    applying_ = false;
}

}  // namespace tarnwell::ui
