/*
 * Offers the list's sort orders in a tool button's popup menu, with the current one checked. The
 * entries are built from the sort order held in a member: a change of the model's settings updates
 * it and rebuilds the menu, and a choice writes the settings. Without a model the choice is kept
 * in the member alone.
 */
#include "Tarnwell/UI/Lists/SidebarSortMenu.h"

#include <QActionGroup>
#include <QMenu>

#include "Tarnwell/AppModel/Lists/ListControls.h"
#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/WidgetText.h"

namespace tarnwell::ui {
SidebarSortMenu::SidebarSortMenu(std::shared_ptr<AppModel> model, QWidget* parent)
    : QToolButton(parent), model_(model) {
    setObjectName(QStringLiteral("sortMenuButton"));
    setText(qs(sortMenuTitle));
    setIcon(Icons::icon(sortMenuSymbol));
    setToolTip(qs(sortMenuHelp));
    setAccessibleName(qs(sortMenuTitle));
    setPopupMode(QToolButton::InstantPopup);
    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("sortMenu"));
    setMenu(menu_);
    if (model) {
        current_ = model->settings().sidebarSort;
        observer_ = model->observe([this](AppModel::Property property) {
            if (property != AppModel::Property::settings) return;
            if (auto model = model_.lock()) current_ = model->settings().sidebarSort;
            rebuild();
        });
    }
    rebuild();
}

SidebarSortMenu::~SidebarSortMenu() {
    // The observer captures this widget, so it must be removed before the widget goes; if the
    // model is already gone there is nothing to remove it from.
    if (auto model = model_.lock()) model->removeObserver(observer_);
}

void SidebarSortMenu::rebuild() {
    menu_->clear();
    menu_->addSection(qs(sortPickerTitle));
    auto* group = new QActionGroup(menu_);
    group->setExclusive(true);
    for (const SortMenuEntry& entry : sortMenuEntries(current_)) {
        QAction* action = menu_->addAction(qs(entry.title));
        action->setCheckable(true);
        action->setChecked(entry.isChecked);
        group->addAction(action);
        // Copied because the entry lives only as long as this loop, while the connection runs on a
        // later click.
        const PRSortOrder order = entry.order;
        // Checking an action in code does not emit this signal, so a rebuild never counts as a
        // choice.
        connect(action, &QAction::triggered, this, [this, order] { choose(order); });
    }
}

void SidebarSortMenu::choose(PRSortOrder order) {
    if (auto model = model_.lock()) {
        model->updateSettings([order](AppSettings& settings) { settings.sidebarSort = order; });
    } else {
        current_ = order;
    }
    if (onChosen) onChosen(order);
    // Rebuilding here would delete the action that is still delivering this signal.
    QMetaObject::invokeMethod(
        this, [this] { rebuild(); }, Qt::QueuedConnection);
}

}  // namespace tarnwell::ui
