#include "Tarnwell/UI/Common/WindowFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <QWidget>

namespace tarnwell::ui {

void fitWindowToScreen(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        window->resize(window->sizeHint());
        return;
    }
    const QSize free = screen->availableGeometry().size();
    // Room for the frame the window manager adds.
    constexpr int frame = 40;
    const QSize room(std::max(1, free.width() - frame), std::max(1, free.height() - frame));
    const QSize smallest = window->minimumSizeHint().boundedTo(room);
    window->setMinimumSize(smallest);
    window->resize(window->sizeHint().boundedTo(room).expandedTo(smallest));
}

}  // namespace tarnwell::ui
