/*
 * Raises the visible ordinary windows one by one in the order Qt lists them, then gives focus to
 * the last one, or does nothing if there are none.
 */
#include "Tarnwell/UI/Shell/ActivationPolicy.h"

#include <QApplication>
#include <QWidget>

namespace tarnwell::ui {

void QtActivationPolicy::activate() {
    QWidget* last = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible()) continue;
        const Qt::WindowType type = widget->windowType();
        if (type != Qt::Window && type != Qt::Dialog) continue;
        if (widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) continue;
        widget->raise();
        last = widget;
    }
    if (last) last->activateWindow();
}

}  // namespace tarnwell::ui
