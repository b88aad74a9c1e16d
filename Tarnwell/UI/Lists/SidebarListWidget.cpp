#include "Tarnwell/UI/Lists/SidebarListWidget.h"

#include <QKeyEvent>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/UI/Common/AccessibleRoles.h"
#include "Tarnwell/UI/Lists/PRListEmptyStateView.h"
#include "Tarnwell/UI/Lists/PRListView.h"

namespace tarnwell::ui {

SidebarListWidget::SidebarListWidget(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("sidebarList"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    view_ = new PRListView(model, this);
    view_->setObjectName(QStringLiteral("rows"));
    view_->setAccessibleName(QStringLiteral("Pull requests"));
    view_->setSelectable(true);
    view_->rowDelegate()->setListStyle({.sideMargin = 8, .rowGap = 2, .dividers = false});
    view_->setVerticalMargins(4, 4);
    // The list takes the keyboard: arrows move the selection, Escape clears it. The view is the one Tab
    // stop; this frame around it only hands the focus on, and is no unnamed stop of its own for a screen
    // reader.
    setFocusPolicy(Qt::NoFocus);
    setFocusProxy(view_);
    AccessibleRoles::reportFocusOnProxyOnly(this);
    view_->onRowClicked = [this](const PRKey& key, QPointF point, double rowWidth, bool hasModifiers,
                                 int clickCount) {
        const std::vector<PRKey>& order = this->order();
        const auto position = std::find(order.begin(), order.end(), key);
        if (position == order.end()) return;
        handleClick(static_cast<int>(position - order.begin()), point.x(), rowWidth, hasModifiers,
                    clickCount);
    };
    view_->onEmptyClicked = [this](QPointF point, bool hasModifiers) {
        handleClick(std::nullopt, point.x(), view_->viewport()->width(), hasModifiers);
    };
    view_->onCurrentMoved = [this](const std::optional<PRKey>& key) { changeSelection(key); };
    view_->onEscape = [this] {
        // Nothing selected: the key is left to the window.
        if (!selection_) return false;
        changeSelection(std::nullopt);
        return true;
    };
    outer->addWidget(view_, 1);
    view_->installEventFilter(this);

    emptyState_ = new PRListEmptyStateView(model, this);
    emptyState_->onAction = [this](PRListEmptyStateContent::Action action) {
        if (onEmptyStateAction)
            onEmptyStateAction(action);
        else
            emptyState_->runDefaultAction(action);
    };
    emptyState_->hide();
    // Centred in the space the rows would take.
    outer->addWidget(emptyState_, 1, Qt::AlignVCenter);

    if (model) {
        observer_ = model->observe([this](AppModel::Property property) {
            if (property == AppModel::Property::settings) reload();
        });
        storeFollower_.followStoreOf(model);
        // Rows left out of a long listing follow on the next turns.
        connect(view_->listModel(), &PRListModel::rowsPending, this,
                [this] { storeFollower_.scheduleReload(); });
        reload();
    }
}

SidebarListWidget::~SidebarListWidget() {
    if (auto model = model_.lock()) model->removeObserver(observer_);
}

void SidebarListWidget::reload() {
    reload(true);
}

void SidebarListWidget::reload(bool rowsMayHaveChanged) {
    auto model = model_.lock();
    if (!model || !model->store()) return;
    const ModelListStore& store = *model->store();
    const PRListEmptyStateContent empty = emptyState(emptyStateInputs(model->settings(), store));
    if (!rowsMayHaveChanged) {
        emptyState_->setContent(empty);
        // The rows stay; those whose relative dates moved on are drawn again.
        view_->updateRowsShowingTime();
        return;
    }
    // The model's settings: a new sort order never reaches the store, which only needs the sources.
    const PRSortOrder sort = model->settings().sidebarSort;
    if (view_->listModel()->takeChangedInPlace(RowConfiguration::sidebar(sort), sort)) {
        // Only records changed, where they stand: their rows were compared and redrawn, and no row came,
        // went or moved.
        emptyState_->setContent(empty);
        view_->updateRowsShowingTime();
        return;
    }
    // The rows copy only the store's records that are new to them or changed.
    const std::vector<const PullRequest*> rows = store.sortedVisibleRecords(sort);
    const SidebarListContent content = sidebarList({}, store.visibleRecentPullRequests(), sort);
    static const std::string recentTitle(recentSectionTitle);
    // The store lists each key once; the keys matter only to keep the recent section from repeating one, so
    // the few recent keys are looked for among the rows rather than every row's key kept.
    std::unordered_set<PRKey> recentKeys;
    for (const PullRequest& pr : content.recent) recentKeys.insert(pr.key);
    std::unordered_set<PRKey> shown;
    std::vector<PRListRecord>& records = records_;
    records.clear();
    records.reserve(rows.size() + content.recent.size() + 1);
    for (const PullRequest* pr : rows) {
        if (!recentKeys.empty() && recentKeys.contains(pr->key)) shown.insert(pr->key);
        records.push_back({pr, &content.rowConfiguration, nullptr});
    }
    bool recentHeader = false;
    for (const PullRequest& pr : content.recent) {
        if (!shown.insert(pr.key).second) continue;
        if (!recentHeader) {
            records.push_back({nullptr, nullptr, &recentTitle});
            recentHeader = true;
        }
        records.push_back({&pr, &content.recentConfiguration, nullptr});
    }
    const KeyboardRow before = keyboardRow();
    view_->listModel()->setRecords(records, store.revision());
    showRows(rows.empty() && content.recent.empty(), empty, before);
}

SidebarListWidget::KeyboardRow SidebarListWidget::keyboardRow() const {
    KeyboardRow row{view_->currentKey(), std::nullopt};
    if (row.key) {
        const std::vector<PRKey>& order = this->order();
        const auto found = std::find(order.begin(), order.end(), *row.key);
        if (found != order.end()) row.place = static_cast<std::size_t>(found - order.begin());
    }
    return row;
}

const std::vector<PRKey>& SidebarListWidget::order() const {
    if (const std::uint64_t arrangement = view_->listModel()->arrangement();
        arrangement != orderArrangement_) {
        order_ = view_->listModel()->keys();
        orderArrangement_ = arrangement;
    }
    return order_;
}

void SidebarListWidget::showRows(bool showsEmptyState, const PRListEmptyStateContent& emptyState,
                                 const KeyboardRow& before) {
    // Where the keyboard was: a row that leaves the list (merged, hidden) hands it to the row that took its
    // place, the next one still listed, else the last one, so the focus stays on (or comes back to) a row a
    // screen reader can name. The selection stays: a hidden pull request's detail still shows. The order
    // before the rows changed was taken when `before` was.
    if (before.key && view_->listModel()->arrangement() != orderArrangement_ && !view_->rowOf(*before.key)) {
        const std::vector<PRKey> previous = std::move(order_);
        const std::vector<PRKey>& order = this->order();
        std::optional<PRKey> next;
        for (std::size_t i = before.place.value_or(previous.size()); i < previous.size() && !next; ++i) {
            if (view_->rowOf(previous[i])) next = previous[i];
        }
        if (!next && !order.empty()) next = order.back();
        if (next) view_->setCurrentKey(next);
    }
    const bool showsEmpty = showsEmptyState || view_->listModel()->rowCount() == 0;
    view_->setVisible(!showsEmpty);
    emptyState_->setVisible(showsEmpty);
    emptyState_->setContent(emptyState);
    view_->setSelectedKey(selection_);
}

void SidebarListWidget::setSelection(std::optional<PRKey> selection) {
    selection_ = std::move(selection);
    view_->setSelectedKey(selection_);
    view_->setCurrentKey(selection_);
}

std::vector<PRKey> SidebarListWidget::keys() const {
    return order();
}

void SidebarListWidget::handleClick(std::optional<int> rowIndex, double x, double rowRightEdge,
                                    bool hasModifiers, int clickCount) {
    ListClick click;
    click.clickCount = clickCount;
    click.hasModifiers = hasModifiers;
    const std::vector<PRKey>& order = this->order();
    if (selection_) {
        const auto position = std::find(order.begin(), order.end(), *selection_);
        if (position != order.end()) click.selectedRows.insert(static_cast<int>(position - order.begin()));
    }
    click.rowAtPoint = rowIndex;
    click.x = x;
    click.rowRightEdge = rowRightEdge;
    const std::optional<std::set<int>> captured = reclickTarget(click);

    // What the list itself does with the click: a row selects itself, empty space changes nothing.
    std::optional<PRKey> after = selection_;
    if (rowIndex && *rowIndex >= 0 && *rowIndex < static_cast<int>(order.size())) after = order[*rowIndex];
    std::set<int> selectedAfter;
    if (after) {
        const auto position = std::find(order.begin(), order.end(), *after);
        if (position != order.end()) selectedAfter.insert(static_cast<int>(position - order.begin()));
    }
    if (captured && clearsSelection(*captured, selectedAfter)) after.reset();
    changeSelection(after);
}

void SidebarListWidget::changeSelection(std::optional<PRKey> selection) {
    if (selection == selection_) return;
    selection_ = std::move(selection);
    view_->setSelectedKey(selection_);
    view_->setCurrentKey(selection_);
    if (onSelectionChanged) onSelectionChanged(selection_);
}

bool SidebarListWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::Resize && selection_) {
        // A selected row in sight stays in sight as the window shrinks; one the user scrolled away from
        // is left where it is.
        if (const auto row = view_->rowOf(*selection_)) {
            const QModelIndex index = view_->listModel()->index(*row);
            const QSize before = static_cast<QResizeEvent*>(event)->oldSize();
            if (before.isValid() && view_->visualRect(index).intersects(QRect(QPoint(0, 0), before))) {
                QMetaObject::invokeMethod(
                    this,
                    [this, key = *selection_] {
                        if (const auto at = view_->rowOf(key))
                            view_->scrollTo(view_->listModel()->index(*at), QAbstractItemView::EnsureVisible);
                    },
                    Qt::QueuedConnection);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SidebarListWidget::keyPressEvent(QKeyEvent* event) {
    // Keys reach the rows through the focus proxy; one given to the list itself goes to them the same way.
    if (view_->handleKey(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace tarnwell::ui
