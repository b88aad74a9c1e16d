#include "Tarnwell/UI/Common/WindowFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace tarnwell::ui {

namespace {

// Room for the frame the window manager adds.
constexpr int frameAllowance = 40;

QScreen* screenOf(const QWidget* window) {
    return window->screen() ? window->screen() : QGuiApplication::primaryScreen();
}

}  // namespace

QSize screenRoom(const QWidget* window) {
    QScreen* screen = screenOf(window);
    if (!screen) return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    const QSize free = screen->availableGeometry().size();
    return {std::max(1, free.width() - frameAllowance), std::max(1, free.height() - frameAllowance)};
}

void fitWindowToScreen(QWidget* window) {
    if (!screenOf(window)) {
        window->resize(window->sizeHint());
        return;
    }
    const QSize room = screenRoom(window);
    const QSize smallest = window->minimumSizeHint().boundedTo(room);
    window->setMinimumSize(smallest);
    window->resize(window->sizeHint().boundedTo(room).expandedTo(smallest));
}

void keepWindowOnScreen(QWidget* window) {
    QScreen* screen = screenOf(window);
    if (!screen) return;
    const QSize room = screenRoom(window);
    // Never below the window's smallest size, which stays the window's to set.
    if (window->width() > room.width() || window->height() > room.height())
        window->resize(window->size().boundedTo(room));
    if (!window->testAttribute(Qt::WA_Moved)) return;
    const QRect free = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    // A window larger than the area starts at its top left: the title bar and the window's start show.
    const int x = std::max(free.left(), std::min(frame.x(), free.left() + free.width() - frame.width()));
    const int y = std::max(free.top(), std::min(frame.y(), free.top() + free.height() - frame.height()));
    if (QPoint(x, y) != frame.topLeft()) window->move(x, y);
}

}  // namespace tarnwell::ui
