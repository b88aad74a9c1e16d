/*
 * Lists the widgets Tab visits in a window and reports the steps that go against its layout.
 * tabOrderBreaks takes the list from tabStops and compares each neighbouring pair by place, both
 * in window coordinates from placeIn. Nothing is kept between calls, so a result holds for the
 * visibility and layout of that moment.
 */
#include "TabOrder.h"

#include <QAbstractButton>
#include <algorithm>

namespace tarnwell::ui::test {

namespace {

// A child that is a window of its own fails the first test. The focus policy is tested as a bit:
// Qt::StrongFocus passes, Qt::ClickFocus does not.
bool isStop(const QWidget* widget, const QWidget* window) {
    return widget->window() == window && widget->isVisible() && widget->isEnabled() &&
           (widget->focusPolicy() & Qt::TabFocus);
}

QRect placeIn(const QWidget* widget, const QWidget* window) {
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

}  // namespace

std::string describeStop(const QWidget* widget) {
    QString text = widget->accessibleName();
    if (text.isEmpty()) {
        if (auto* button = qobject_cast<const QAbstractButton*>(widget)) text = button->text();
    }
    return std::string(widget->metaObject()->className()) + " “" + widget->objectName().toStdString() + "” (" +
           text.toStdString() + ")";
}

std::vector<QWidget*> tabStops(QWidget* window, const QWidget* within) {
    std::vector<QWidget*> chain;
    QWidget* widget = window;
    // The chain is a ring through every widget of the window.
    for (int guard = 0; guard < 5000; ++guard) {
        widget = widget->nextInFocusChain();
        if (widget == window) break;
        if (isStop(widget, window) && (!within || within->isAncestorOf(widget))) chain.push_back(widget);
    }
    if (chain.empty()) return chain;
    const bool rightToLeft = window->layoutDirection() == Qt::RightToLeft;
    // The ring has no natural start, so the topmost stop is taken. The rotation keeps the cyclic
    // order: C, A, B with A topmost becomes A, B, C.
    const auto first = std::min_element(chain.begin(), chain.end(), [&](QWidget* a, QWidget* b) {
        const QRect p = placeIn(a, window);
        const QRect q = placeIn(b, window);
        if (p.top() != q.top()) return p.top() < q.top();
        return rightToLeft ? p.right() > q.right() : p.left() < q.left();
    });
    std::rotate(chain.begin(), first, chain.end());
    return chain;
}

std::vector<std::string> tabOrderBreaks(QWidget* window, const QWidget* within) {
    const bool rightToLeft = window->layoutDirection() == Qt::RightToLeft;
    const std::vector<QWidget*> stops = tabStops(window, within);
    std::vector<std::string> breaks;
    // The wrap from the last stop back to the first is not judged, and fewer than two stops give
    // no breaks.
    for (std::size_t i = 1; i < stops.size(); ++i) {
        const QRect a = placeIn(stops[i - 1], window);
        const QRect b = placeIn(stops[i], window);
        const bool sameLine = b.top() < a.bottom() && a.top() < b.bottom();
        const bool below = b.top() >= a.bottom() - 2;
        const bool onwardInLine = rightToLeft ? b.center().x() < a.center().x() : b.center().x() > a.center().x();
        // A new column beside the last one (a detail pane beside a list) starts at its top again.
        const bool nextColumn = rightToLeft ? b.right() <= a.left() : b.left() >= a.right();
        // A stop that holds others (a scroll area) comes before what it holds.
        const bool inside = stops[i - 1]->isAncestorOf(stops[i]);
        // With a at x 0–199, y 300–329 and b at x 200, y 0–29, the lines don't overlap and b is
        // not below, but 200 >= 199 makes it the next column.
        if (inside || (sameLine && onwardInLine) || (!sameLine && below) || (!sameLine && nextColumn)) continue;
        breaks.push_back("from " + describeStop(stops[i - 1]) + " to " + describeStop(stops[i]));
    }
    // The full order is added only after a real break, so an empty result still means none.
    if (!breaks.empty()) {
        std::string order = "the order:";
        for (QWidget* stop : stops) {
            const QRect place = placeIn(stop, window);
            order += "\n  " + describeStop(stop) + " at " + std::to_string(place.x()) + "," + std::to_string(place.y());
        }
        breaks.push_back(order);
    }
    return breaks;
}

}  // namespace tarnwell::ui::test
