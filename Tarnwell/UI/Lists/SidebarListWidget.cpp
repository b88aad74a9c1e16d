#include "Tarnwell/UI/Lists/SidebarListWidget.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <utility>

#include "Tarnwell/AppModel/ModelListStore.h"
#include "Tarnwell/UI/Common/DropUnlisted.h"
#include "Tarnwell/UI/Common/PlaceInOrder.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "Tarnwell/UI/Lists/PRListEmptyStateView.h"
#include "Tarnwell/UI/Lists/PRRowWidget.h"
#include "TarnwellCore/ListStore/PRListStore.h"

namespace tarnwell::ui {

namespace {

QAccessibleInterface* listAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String(SidebarListWidget::staticMetaObject.className()) && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::List);
    return nullptr;
}

}  // namespace

SidebarListWidget::SidebarListWidget(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("sidebarList"));
    static const bool accessibleList = [] {
        QAccessible::installFactory(listAccessible);
        return true;
    }();
    (void)accessibleList;
    setAccessibleName(QStringLiteral("Pull requests"));
    // The list takes the keyboard: arrows move the selection, Escape clears it.
    setFocusPolicy(Qt::StrongFocus);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("rowsScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Rows fit the column's width; they never scroll sideways.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFocusPolicy(Qt::NoFocus);
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("rows"));
    content_->installEventFilter(this);
    rowsLayout_ = new QVBoxLayout(content_);
    rowsLayout_->setContentsMargins(8, 4, 8, 4);
    rowsLayout_->setSpacing(2);
    recentHeader_ = plainLabel(QStringLiteral("recentHeader"), content_);
    recentHeader_->setText(qs(recentSectionTitle));
    QFont headerFont = TextStyles::font(TextStyle::caption);
    headerFont.setWeight(QFont::DemiBold);
    recentHeader_->setFont(headerFont);
    recentHeader_->hide();
    rowsLayout_->addStretch(1);
    scroll_->setWidget(content_);
    outer->addWidget(scroll_, 1);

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
    const std::shared_ptr<PRListStore> store = model->store()->listStore();
    if (!store) return;
    const PRListEmptyStateContent empty = emptyState(emptyStateInputs(model->settings(), *store));
    if (!rowsMayHaveChanged) {
        emptyState_->setContent(empty);
        return;
    }
    // The model's settings: a new sort order never reaches the store, which only needs the sources.
    const PRSortOrder sort = model->settings().sidebarSort;
    setContent(sidebarList(*store, sort), empty);
}

PRRowWidget* SidebarListWidget::keepRow(const PullRequest& pr, const RowConfiguration& configuration) {
    auto found = rows_.find(pr.key);
    if (found != rows_.end()) {
        // The same row, so its action state and any open dialog stay with it.
        found->second->setPullRequest(pr);
        found->second->setConfiguration(configuration);
        return found->second;
    }
    auto* row = new PRRowWidget(pr, configuration, model_.lock(), content_);
    const PRKey key = pr.key;
    row->onClicked = [this, row, key](QPointF point, bool hasModifiers) {
        const auto position = std::find(order_.begin(), order_.end(), key);
        if (position == order_.end()) return;
        setFocus(Qt::MouseFocusReason);
        handleClick(static_cast<int>(position - order_.begin()), point.x(), row->width(), hasModifiers);
    };
    row->onDoubleClicked = [this, key](QPointF point, bool hasModifiers) {
        const auto position = std::find(order_.begin(), order_.end(), key);
        if (position == order_.end()) return;
        handleClick(static_cast<int>(position - order_.begin()), point.x(), rows_.at(key)->width(),
                    hasModifiers, 2);
    };
    rows_.emplace(pr.key, row);
    return row;
}

void SidebarListWidget::setContent(const SidebarListContent& content,
                                   const PRListEmptyStateContent& emptyState) {
    std::set<PRKey> shown;
    std::vector<PRRowWidget*> open;
    std::vector<PRRowWidget*> recent;
    order_.clear();
    for (const PullRequest& pr : content.rows) {
        if (!shown.insert(pr.key).second) continue;
        open.push_back(keepRow(pr, content.rowConfiguration));
        order_.push_back(pr.key);
    }
    for (const PullRequest& pr : content.recent) {
        if (!shown.insert(pr.key).second) continue;
        recent.push_back(keepRow(pr, content.recentConfiguration));
        order_.push_back(pr.key);
    }
    dropUnlisted(rows_, shown);

    // The kept rows in the new order; the trailing stretch stays last.
    std::vector<QWidget*> placed(open.begin(), open.end());
    if (!recent.empty()) placed.push_back(recentHeader_);
    placed.insert(placed.end(), recent.begin(), recent.end());
    placeInOrder(rowsLayout_, placed);
    recentHeader_->setVisible(!recent.empty());

    const bool showsEmpty = content.showsEmptyState || order_.empty();
    scroll_->setVisible(!showsEmpty);
    emptyState_->setVisible(showsEmpty);
    emptyState_->setContent(emptyState);
    paintSelection();
}

void SidebarListWidget::setSelection(std::optional<PRKey> selection) {
    selection_ = std::move(selection);
    paintSelection();
}

PRRowWidget* SidebarListWidget::row(const PRKey& key) const {
    const auto found = rows_.find(key);
    return found == rows_.end() ? nullptr : found->second;
}

std::vector<PRKey> SidebarListWidget::keys() const {
    return order_;
}

void SidebarListWidget::paintSelection() {
    for (const auto& [key, row] : rows_) {
        const bool selected = selection_ && *selection_ == key;
        row->setSelected(selected);
        row->setAutoFillBackground(selected);
        if (selected) {
            QPalette palette = row->palette();
            QColor fill = palette.color(QPalette::Highlight);
            fill.setAlphaF(0.25f);
            palette.setColor(QPalette::Window, fill);
            row->setPalette(palette);
        }
    }
}

void SidebarListWidget::handleClick(std::optional<int> rowIndex, double x, double rowRightEdge,
                                    bool hasModifiers, int clickCount) {
    ListClick click;
    click.clickCount = clickCount;
    click.hasModifiers = hasModifiers;
    if (selection_) {
        const auto position = std::find(order_.begin(), order_.end(), *selection_);
        if (position != order_.end()) click.selectedRows.insert(static_cast<int>(position - order_.begin()));
    }
    click.rowAtPoint = rowIndex;
    click.x = x;
    click.rowRightEdge = rowRightEdge;
    const std::optional<std::set<int>> captured = reclickTarget(click);

    // What the list itself does with the click: a row selects itself, empty space changes nothing.
    std::optional<PRKey> after = selection_;
    if (rowIndex && *rowIndex >= 0 && *rowIndex < static_cast<int>(order_.size())) after = order_[*rowIndex];
    std::set<int> selectedAfter;
    if (after) {
        const auto position = std::find(order_.begin(), order_.end(), *after);
        if (position != order_.end()) selectedAfter.insert(static_cast<int>(position - order_.begin()));
    }
    if (captured && clearsSelection(*captured, selectedAfter)) after.reset();
    changeSelection(after);
}

void SidebarListWidget::changeSelection(std::optional<PRKey> selection) {
    if (selection == selection_) return;
    selection_ = std::move(selection);
    paintSelection();
    if (selection_) {
        if (PRRowWidget* shown = row(*selection_)) scroll_->ensureWidgetVisible(shown, 0, 0);
    }
    if (onSelectionChanged) onSelectionChanged(selection_);
}

void SidebarListWidget::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers held = event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier);
    if (held != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    const auto current = selection_ ? std::find(order_.begin(), order_.end(), *selection_) : order_.end();
    switch (event->key()) {
        case Qt::Key_Escape:
            // Nothing selected: the key is left to the window.
            if (!selection_) break;
            changeSelection(std::nullopt);
            return;
        case Qt::Key_Down:
            if (order_.empty()) break;
            changeSelection(current == order_.end()       ? order_.front()
                            : current + 1 == order_.end() ? *current
                                                          : *(current + 1));
            return;
        case Qt::Key_Up:
            if (order_.empty()) break;
            changeSelection(current == order_.end()     ? order_.back()
                            : current == order_.begin() ? *current
                                                        : *(current - 1));
            return;
        case Qt::Key_Home:
            if (order_.empty()) break;
            changeSelection(order_.front());
            return;
        case Qt::Key_End:
            if (order_.empty()) break;
            changeSelection(order_.back());
            return;
        default:
            break;
    }
    QWidget::keyPressEvent(event);
}

bool SidebarListWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::MouseButtonDblClick) {
        // Its release is the end of a double click, not a click below the rows.
        releaseEndsDoubleClick_ = true;
    } else if (watched == content_ && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && !std::exchange(releaseEndsDoubleClick_, false)) {
            setFocus(Qt::MouseFocusReason);
            handleClick(std::nullopt, mouse->position().x(), content_->width(),
                        mouse->modifiers() != Qt::NoModifier);
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tarnwell::ui
