#pragma once

#include <QBoxLayout>
#include <QWidget>
#include <vector>

namespace tarnwell::ui {

// Places `widgets` in `layout` in this order, followed by a stretch, and shows them. A layout that already
// holds them in this order is left alone: taking every row out and putting it back would lay the whole list
// out again on each refresh.
inline void placeInOrder(QBoxLayout* layout, const std::vector<QWidget*>& widgets) {
    bool same = layout->count() == static_cast<int>(widgets.size()) + 1 &&
                layout->itemAt(layout->count() - 1)->spacerItem() != nullptr;
    for (int i = 0; same && i < static_cast<int>(widgets.size()); ++i)
        same = layout->itemAt(i)->widget() == widgets[static_cast<std::size_t>(i)];
    if (!same) {
        while (layout->count() > 0) delete layout->takeAt(0);
        for (QWidget* widget : widgets) layout->addWidget(widget);
        layout->addStretch(1);
    }
    for (QWidget* widget : widgets) {
        if (widget->isHidden()) widget->show();
    }
}

}  // namespace tarnwell::ui
