/*
 * Walks the layouts under a widget depth first, gathers its Tab stops in one vector and links each
 * neighbouring pair. The two collect functions call each other, one for a widget and one for the
 * items of a layout, so nested boxes are read in place.
 */
#include "Tarnwell/UI/Common/FocusOrder.h"

#include <QAbstractScrollArea>
#include <QLayout>
#include <QScrollArea>
#include <QWidget>
#include <vector>

namespace tarnwell::ui {

namespace {

void collect(QWidget* widget, std::vector<QWidget*>& stops);

void collectLayout(QLayout* layout, std::vector<QWidget*>& stops) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* child = item->widget())
            collect(child, stops);
        else if (QLayout* inner = item->layout())
            collectLayout(inner, stops);
    }
}

void collect(QWidget* widget, std::vector<QWidget*>& stops) {
    // The root may be a window itself: it comes while `stops` is still empty and so gets through.
    if (widget->isWindow() && !stops.empty()) return;
    if (widget->focusPolicy() & Qt::TabFocus) {
        stops.push_back(widget);
        // A control's own parts (a combo box's line edit, a spin box's field) are its business.
        if (!qobject_cast<QAbstractScrollArea*>(widget)) return;
    }
    // The content of a scroll area hangs on its viewport, not in a layout, so it has to be fetched
    // by hand.
    if (auto* scroll = qobject_cast<QScrollArea*>(widget)) {
        if (scroll->widget()) collect(scroll->widget(), stops);
        return;
    }
    if (QLayout* layout = widget->layout()) collectLayout(layout, stops);
}

}  // namespace

void orderFocusByLayout(QWidget* root) {
    std::vector<QWidget*> stops;
    collect(root, stops);
    // Stops a, b, c become the pairs a-b and b-c; with fewer than two there is nothing to link.
    for (std::size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

}  // namespace tarnwell::ui
