#pragma once

// Looking at and working the rows of a pull-request list the way a user does: through the points where the
// delegate drew each part.
#include <QApplication>
#include <QMouseEvent>
#include <QStringList>

#include "Tarnwell/UI/Lists/PRListView.h"
#include "Tarnwell/UI/Common/WidgetText.h"

namespace tarnwell::ui::test {

// The viewport point at the middle of a part of a row, as the row is laid out now.
inline QPoint rowPoint(PRListView* view, const PRKey& key, PRListView::Part part) {
    const QRect content = view->rowContentRect(key);
    const PRRowLayout& layout = view->rowLayout(key);
    switch (part) {
        case PRListView::Part::merge:
            return content.topLeft() + layout.merge.center();
        case PRListView::Part::hide:
            return content.topLeft() + layout.hide.center();
        case PRListView::Part::title:
            return content.topLeft() + layout.titleLines.front().rect.center();
        default:
            // On the state icon's column, clear of every button.
            return content.topLeft() + QPoint(layout.rightToLeft ? content.width() - 4 : 4, layout.stateIcon.top());
    }
}

// A press and a release at a viewport point.
inline void clickAt(PRListView* view, QPoint point, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QPoint global = view->viewport()->mapToGlobal(point);
    QMouseEvent press(QEvent::MouseButtonPress, point, global, Qt::LeftButton, Qt::LeftButton, modifiers);
    QApplication::sendEvent(view->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, point, global, Qt::LeftButton, Qt::NoButton, modifiers);
    QApplication::sendEvent(view->viewport(), &release);
}

inline void clickRow(PRListView* view, const PRKey& key, PRListView::Part part = PRListView::Part::row) {
    clickAt(view, rowPoint(view, key, part));
}

// The pointer enters a row.
inline void hoverRow(PRListView* view, const PRKey& key) {
    const QPoint point = rowPoint(view, key, PRListView::Part::row);
    QMouseEvent move(QEvent::MouseMove, point, view->viewport()->mapToGlobal(point), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
}

// The symbols of a row's status icons as drawn, in their order.
inline QStringList statusSymbols(PRListView* view, const PRKey& key) {
    QStringList symbols;
    const PRRowLayout& layout = view->rowLayout(key);
    const RowPresentation presentation = view->presentation(key);
    for (const PRRowLayout::InfoItem& item : layout.info)
        if (item.kind == PRRowLayout::InfoItem::Kind::status)
            symbols << qs(presentation.statusIcons[item.statusIndex].symbol);
    return symbols;
}

// The drawn text of a status icon's count, empty without one.
inline QString statusCount(PRListView* view, const PRKey& key, const QString& symbol) {
    const PRRowLayout& layout = view->rowLayout(key);
    const RowPresentation presentation = view->presentation(key);
    for (const PRRowLayout::InfoItem& item : layout.info)
        if (item.kind == PRRowLayout::InfoItem::Kind::status &&
            qs(presentation.statusIcons[item.statusIndex].symbol) == symbol)
            return item.shownText;
    return {};
}

// The tooltip of the row's part at a viewport point.
inline QString helpAt(PRListView* view, const PRKey& key, QPoint viewportPoint) {
    const auto row = view->rowOf(key);
    if (!row) return {};
    return view->rowDelegate()->helpAt(*row, viewportPoint - view->rowContentRect(key).topLeft());
}

inline const PRRowLayout::InfoItem* infoItem(PRListView* view, const PRKey& key, PRRowLayout::InfoItem::Kind kind) {
    for (const PRRowLayout::InfoItem& item : view->rowLayout(key).info)
        if (item.kind == kind) return &item;
    return nullptr;
}

}  // namespace tarnwell::ui::test
