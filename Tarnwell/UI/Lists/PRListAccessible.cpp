/*
 * Describes a `PRListView` to Qt's accessibility layer as a list whose rows are its children. Qt
 * calls `factory` for a widget and gets a `ListInterface`, which makes a `RowInterface` the first
 * time a row is asked for and registers it with `QAccessible`. The list keeps only the ids, by row
 * identity, and deletes the interfaces when it goes. A row interface stores no row number: each
 * query looks the row up again, so inserting or moving rows doesn't make it point at another one.
 */
#include "Tarnwell/UI/Lists/PRListAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <map>
#include <variant>

#include "Tarnwell/UI/Lists/PRListView.h"

namespace tarnwell::ui::PRListAccessible {

namespace {

// A row is known by its pull request (a section by its title), so the interface stays with the row as the
// list around it changes.
using RowIdentity = std::variant<PRKey, QString>;

// Empty when the view is gone or the row is no longer in the list. For a title only section rows
// are compared, and the first match counts.
std::optional<int> rowOf(const PRListView* view, const RowIdentity& identity) {
    if (!view) return std::nullopt;
    if (const auto* key = std::get_if<PRKey>(&identity)) return view->rowOf(*key);
    const QString& title = std::get<QString>(identity);
    const PRListModel& model = *view->listModel();
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.isSection(row) && model.data(model.index(row), Qt::DisplayRole).toString() == title)
            return row;
    return std::nullopt;
}

// Stands for one pull request or section title. It is invalid while its row is absent and valid
// again if the row returns. The view is held by a `QPointer`, which turns null when the view is
// destroyed, so late queries get empty answers.
class RowInterface final : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    RowInterface(PRListView* view, RowIdentity identity) : view_(view), identity_(std::move(identity)) {}

    bool isValid() const override { return row().has_value(); }
    // A row is no QObject, so Qt can't find or remove its interface through one; the list
    // registers and deletes it by id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(view_.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        const auto at = row();
        if (!at || t != QAccessible::Name) return {};
        const PRListModel& model = *view_->listModel();
        return model.data(model.index(*at), Qt::AccessibleTextRole).toString();
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        const auto at = row();
        if (!at) return {};
        // `visualRect` is relative to the viewport and Qt expects screen coordinates. A row at (0,
        // 40) in a viewport whose corner is at (100, 200) is reported at (100, 240), with its size
        // unchanged.
        const QRect local = view_->visualRect(view_->listModel()->index(*at));
        return QRect(view_->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::Role role() const override {
        return std::holds_alternative<PRKey>(identity_) ? QAccessible::ListItem : QAccessible::StaticText;
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        const auto at = row();
        if (!at) {
            state.invalid = true;
            return state;
        }
        // A section title keeps the default state: it can be neither selected nor focused.
        if (!std::holds_alternative<PRKey>(identity_)) return state;
        state.selectable = view_->isSelectable();
        state.selected = view_->isSelectedRow(*at);
        state.focusable = true;
        // While a menu is open over the list, the focus is on the menu's entry, not on the row.
        state.focused = view_->hasFocus() && view_->isCurrentRow(*at) && !QApplication::activePopupWidget();
        // A row that is partly in view still intersects the viewport and doesn't count as
        // offscreen.
        state.offscreen =
            !view_->viewport()->rect().intersects(view_->visualRect(view_->listModel()->index(*at)));
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // Sections offer no actions, and `actionNames` and `doAction` rely on that: their
        // `std::get<PRKey>` would throw for a title. The cast is needed because the class has two
        // bases and the returned `void*` must point at the action part.
        if (type == QAccessible::ActionInterface && std::holds_alternative<PRKey>(identity_))
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (!isValid()) return names;
        // The same list and the same test for `enabled` as in `doAction`, so a name given out here
        // can be run there as long as the row's actions don't change in between.
        for (const PRListView::RowActionItem& item : view_->rowActions(std::get<PRKey>(identity_)))
            if (item.enabled) names << item.name;
        return names;
    }

    void doAction(const QString& name) override {
        if (!isValid()) return;
        // A copy, so the key doesn't depend on this interface while the action runs.
        const PRKey key = std::get<PRKey>(identity_);
        for (const PRListView::RowActionItem& item : view_->rowActions(key)) {
            if (item.enabled && item.name == name) {
                view_->runAction(key, item.action);
                return;
            }
        }
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    std::optional<int> row() const { return rowOf(view_.data(), identity_); }

    QPointer<PRListView> view_;
    RowIdentity identity_;
};

class ListInterface final : public QAccessibleWidget {
  public:
    explicit ListInterface(PRListView* view) : QAccessibleWidget(view, QAccessible::List) {}

    ~ListInterface() override {
        // Includes the interfaces of rows that have left the list, since their entries stay in
        // `children_` until now.
        for (const auto& [identity, id] : children_) QAccessible::deleteAccessibleInterface(id);
    }

    // The rows, then the row's menu while it is open: a popup is no window of the application to a screen
    // reader, so the list that opened it holds it.
    int childCount() const override { return view()->listModel()->rowCount() + (openMenu() ? 1 : 0); }

    QAccessibleInterface* child(int index) const override {
        const PRListModel& model = *view()->listModel();
        // The menu comes right after the last row: with three rows it is child 3 and `childCount`
        // is 4. Without an open menu, index 3 is out of range and gives null.
        if (QMenu* menu = openMenu(); menu && index == model.rowCount())
            return QAccessible::queryAccessibleInterface(menu);
        if (index < 0 || index >= model.rowCount()) return nullptr;
        const PRListEntry& entry = model.entry(index);
        const RowIdentity identity = entry.sectionTitle
                                         ? RowIdentity(QString::fromStdString(*entry.sectionTitle))
                                         : RowIdentity(entry.pr.key);
        const auto found = children_.find(identity);
        if (found != children_.end()) {
            // `accessibleInterface` gives null for an id that is no longer registered; a new
            // interface is then made and its id replaces the old one.
            if (QAccessibleInterface* known = QAccessible::accessibleInterface(found->second)) return known;
        }
        auto* made = new RowInterface(view(), identity);
        children_[identity] = QAccessible::registerAccessibleInterface(made);
        return made;
    }

    // The reverse of `child`. The menu is recognised by its object, the rows by their registered
    // ids. A row interface whose row has left the list gives -1, as does an unknown one.
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (QMenu* menu = openMenu(); menu && child && child->object() == menu)
            return view()->listModel()->rowCount();
        for (const auto& [identity, id] : children_) {
            if (QAccessible::accessibleInterface(id) != child) continue;
            return rowOf(view(), identity).value_or(-1);
        }
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint point = view()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = view()->indexAt(point);
        // A point below the last row has no valid index and gives null.
        return index.isValid() ? child(index.row()) : nullptr;
    }

    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = view()->currentIndex();
        return view()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }

  private:
    PRListView* view() const { return static_cast<PRListView*>(widget()); }
    QMenu* openMenu() const {
        // A menu can remain a child of the view after it was closed, so visibility decides whether
        // it counts.
        for (QMenu* menu : view()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
            if (menu->isVisible()) return menu;
        return nullptr;
    }

    mutable std::map<RowIdentity, QAccessible::Id> children_;
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    // Qt also tries the names of the base classes, so a subclass of the view is served too. Null
    // for other classes lets Qt go on to its other factories.
    if (className == QLatin1String(PRListView::staticMetaObject.className()) && object->isWidgetType())
        return new ListInterface(static_cast<PRListView*>(object));
    return nullptr;
}

}  // namespace

void install() {
    // The static's initialiser runs once, so each list may call this and the factory is still
    // registered a single time.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

}  // namespace tarnwell::ui::PRListAccessible
