#include "Tarnwell/UI/Shell/TrayPopover.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Tarnwell/AppModel/Lists/RowPresentation.h"
#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/UI/Common/Divider.h"
#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/StandardShortcut.h"
#include "Tarnwell/UI/Common/StatusBanners.h"
#include "Tarnwell/UI/Common/SymbolView.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "Tarnwell/UI/Lists/LastUpdatedText.h"
#include "Tarnwell/UI/Lists/PRListEmptyStateView.h"
#include "Tarnwell/UI/Lists/PRListView.h"
#include "Tarnwell/UI/Lists/RefreshButton.h"
#include "Tarnwell/UI/Lists/UnlistedCommandsPanel.h"
#include "Tarnwell/UI/Shell/WindowRouter.h"
#include "Tarnwell/UI/Update/UpdateBanner.h"

namespace tarnwell::ui {
TrayPopover::TrayPopover(std::shared_ptr<AppModel> model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("trayPopover"));
    setFixedWidth(static_cast<int>(popoverWidth));
    auto* column = new QVBoxLayout(this);
    // Room for the border the popup draws around itself.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    header_ = new QWidget(this);
    auto* headerColumn = new QVBoxLayout(header_);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(0);
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(10, 10, 10, 8);
    titleRow->setSpacing(6);
    auto* title = new QLabel(qs(popoverTitle), header_);
    title->setFont(TextStyles::font(TextStyle::headline));
    titleRow->addWidget(title);
    count_ = plainLabel(QStringLiteral("count"), header_);
    titleRow->addWidget(count_);
    titleRow->addStretch(1);
    refresh_ = new RefreshButton(model, header_);
    refresh_->onPressed = [this] { reload(); };
    titleRow->addWidget(refresh_);
    headerColumn->addLayout(titleRow);

    auto* filterBox = new QWidget(header_);
    filterBox->setAutoFillBackground(true);
    auto* filterRow = new QHBoxLayout(filterBox);
    filterRow->setContentsMargins(10, 6, 10, 6);
    filterRow->setSpacing(6);
    auto* glass =
        new SymbolView("magnifyingglass", 12, SymbolView::tint(ForegroundStyle::secondary), filterBox);
    glass->setObjectName(QStringLiteral("filterSymbol"));
    filterRow->addWidget(glass);
    filter_ = new QLineEdit(filterBox);
    filter_->setObjectName(QStringLiteral("filterField"));
    filter_->setFrame(false);
    filter_->setPlaceholderText(qs(filterPrompt));
    filter_->setAccessibleName(qs(filterLabel));
    // Down arrow goes on to the rows.
    filter_->installEventFilter(this);
    connect(filter_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (auto model = model_.lock(); model && model->store()) {
            model->store()->setQuery(text.toStdString());
            reload();
        }
    });
    filterRow->addWidget(filter_, 1);
    headerColumn->addWidget(filterBox);
    headerColumn->addWidget(new UpdateBanner(model, header_));

    banners_ = new StatusBanners(model, header_);
    headerColumn->addWidget(banners_);
    headerColumn->addWidget(new UnlistedCommandsPanel(model, header_));
    headerColumn->addWidget(new Divider(header_));
    column->addWidget(header_);

    list_ = new PRListView(model, this);
    list_->setObjectName(QStringLiteral("popoverList"));
    list_->setAccessibleName(qs(popoverTitle));
    // A line in the gap between two rows, 4 points of margin around the rows.
    list_->rowDelegate()->setListStyle({.sideMargin = 4, .rowGap = Divider::thickness, .dividers = true});
    list_->setVerticalMargins(4, 4);
    // Reached with Tab or the arrows from the filter field; a click on a row leaves the focus in the field.
    list_->setFocusPolicy(Qt::TabFocus);
    list_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    list_->onActivated = [this](const PRKey& key) {
        if (const auto row = list_->rowOf(key)) list_->openURL(list_->listModel()->entry(*row).pr);
    };
    list_->onUpFromFirst = [this] {
        filter_->setFocus(Qt::BacktabFocusReason);
        return true;
    };
    column->addWidget(list_);

    emptyState_ = new PRListEmptyStateView(model, this);
    emptyState_->layout()->setContentsMargins(20, 20, 20, 20);
    emptyState_->onAction = [this](PRListEmptyStateContent::Action action) {
        if (action == PRListEmptyStateContent::Action::openSettings)
            openSettings();  // as the footer's button does, so the app can close the popup first
        else
            emptyState_->runDefaultAction(action);
    };
    column->addWidget(emptyState_);

    footer_ = new QWidget(this);
    auto* footerColumn = new QVBoxLayout(footer_);
    footerColumn->setContentsMargins(0, 0, 0, 0);
    footerColumn->setSpacing(0);
    footerColumn->addWidget(new Divider(footer_));
    auto* footerRow = new QHBoxLayout;
    footerRow->setContentsMargins(10, 8, 10, 8);
    lastUpdated_ = new LastUpdatedText(model, footer_);
    footerRow->addWidget(lastUpdated_);
    footerRow->addStretch(1);
    auto* openMain = new QPushButton(qs(openMainWindowTitle), footer_);
    openMain->setObjectName(QStringLiteral("openMainWindow"));
    connect(openMain, &QPushButton::clicked, this, [this] {
        if (onOpenMainWindow)
            onOpenMainWindow();
        else
            WindowRouter::open(WindowRouter::Window::main);
    });
    footerRow->addWidget(openMain);
    auto* settings = new QToolButton(footer_);
    settings->setObjectName(QStringLiteral("openSettings"));
    settings->setIcon(Icons::icon("gearshape", ForegroundStyle::secondary));
    settings->setText(qs(settingsLinkTitle));
    settings->setAccessibleName(qs(settingsLinkTitle));
    settings->setToolTip(qs(settingsLinkHelp));
    settings->setToolButtonStyle(Qt::ToolButtonIconOnly);
    settings->setAutoRaise(true);
    connect(settings, &QToolButton::clicked, this, [this] { openSettings(); });
    footerRow->addWidget(settings);
    auto* quit = new QPushButton(qs(quitTitle), footer_);
    quit->setObjectName(QStringLiteral("quit"));
    quit->setToolTip(qs(quitHelp));
    quit->setShortcut(standardShortcuts(QKeySequence::Quit).value(0));
    connect(quit, &QPushButton::clicked, this, [this] {
        if (onQuit)
            onQuit();
        else if (auto model = model_.lock())
            model->terminateApplication();
    });
    footerRow->addWidget(quit);
    footerColumn->addLayout(footerRow);
    column->addWidget(footer_);
    fitFooterToFont();

    if (model) {
        observer_ = model->observe([this](AppModel::Property property) {
            if (property == AppModel::Property::settings ||
                property == AppModel::Property::watchServiceStatus)
                reload();
        });
        storeFollower_.followStoreOf(model);
        // Rows left out of a long listing follow on the next turns.
        connect(list_->listModel(), &PRListModel::rowsPending, this,
                [this] { storeFollower_.scheduleReload(); });
        reload();
    }
}

void TrayPopover::fitFooterToFont() {
    // The style pads a push button's title by the same few pixels at any font: beside 15-point text its
    // frame touches the title. The room on either side follows the text instead.
    for (auto* button : footer_->findChildren<QPushButton*>()) {
        const QFontMetrics metrics(button->font());
        const int padding = static_cast<int>(std::lround(0.7 * metrics.height()));
        button->setMinimumWidth(metrics.horizontalAdvance(button->text()) + 2 * padding);
    }
    // The time of the last refresh has a style of its own, which keeps its size until given another.
    lastUpdated_->applyFont(font());
    if (auto* settings = footer_->findChild<QToolButton*>(QStringLiteral("openSettings"))) {
        const int side = SymbolView::scaledSide(16, settings->font());
        settings->setIconSize(QSize(side, side));
    }
}

void TrayPopover::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) fitFooterToFont();
}

TrayPopover::~TrayPopover() {
    if (auto model = model_.lock()) model->removeObserver(observer_);
}

void TrayPopover::openSettings() {
    if (onOpenSettings)
        onOpenSettings();
    else
        WindowRouter::open(WindowRouter::Window::settings);
}

void TrayPopover::reload() {
    reload(true);
}

void TrayPopover::reload(bool rowsMayHaveChanged) {
    auto model = model_.lock();
    if (!model || !model->store()) return;
    const ModelListStore& store = *model->store();
    Status status;
    status.emptyState = emptyState(emptyStateInputs(model->settings(), store));
    status.banners = statusBanners(statusBannerInputs(*model, store));
    status.isRefreshing = store.isRefreshing();
    status.lastRefreshed = store.lastRefreshed();
    status.lastRefreshFailed = lastRefreshFailed(store);
    if (!rowsMayHaveChanged) {
        // Whether the count shows follows the refresh's outcome, which changes no row.
        showCount(store.visibleCount(), status.emptyState, store.query());
        setStatus(status);
        // The rows stay; those whose relative dates moved on are drawn again.
        list_->updateRowsShowingTime();
    } else if (!rowsBuilt_) {
        // Until the popup first opens only the number of rows shows: they are taken from the store then,
        // rather than copied on every refresh of a popup that may never open.
        const std::size_t count = store.visibleCount();
        showCount(count, status.emptyState, store.query());
        isEmpty_ = count == 0;
        setStatus(status);
    } else if (list_->listModel()->takeChangedInPlace(rowConfiguration(), PRSortOrder::updated)) {
        // Only records changed, where they stand: their rows were compared and redrawn, and the count holds.
        showCount(static_cast<std::size_t>(list_->listModel()->rowCount()), status.emptyState, store.query());
        setStatus(status);
        list_->updateRowsShowingTime();
    } else {
        // The store's records are copied once, straight into the rows.
        const std::vector<const PullRequest*> rows = store.sortedVisibleRecords(PRSortOrder::updated);
        showCount(rows.size(), status.emptyState, store.query());
        placeRecords(rows, store.revision());
        setStatus(status);
    }
}

void TrayPopover::showCount(std::size_t count, const PRListEmptyStateContent& emptyState,
                            const std::string& query) {
    // No number before anything loaded, nor 0 for a list that could not be loaded.
    count_->setText(showsListCount(count, emptyState) ? QString::number(count) : QString());
    if (filter_->text().toStdString() != query) filter_->setText(qs(query));
}

void TrayPopover::setStatus(const Status& status) {
    refresh_->setRefreshing(status.isRefreshing);
    banners_->setBanners(status.banners);
    emptyState_->setContent(status.emptyState);
    lastUpdated_->setLastRefreshed(status.lastRefreshed, status.lastRefreshFailed);
    relayout();
}

void TrayPopover::buildRows() {
    if (rowsBuilt_) return;
    rowsBuilt_ = true;
    reload(true);
    relayout();
}

void TrayPopover::setVisible(bool visible) {
    if (visible) buildRows();
    QWidget::setVisible(visible);
}

void TrayPopover::placeRecords(const std::vector<const PullRequest*>& pullRequests, std::uint64_t revision) {
    // The store lists each key once; the rows copy only the records new to them or changed. Rows are keyed:
    // a refresh keeps the action state of pull requests still listed and redraws only the rows that changed.
    records_.clear();
    records_.reserve(pullRequests.size());
    for (const PullRequest* pr : pullRequests) records_.push_back({pr, &rowConfiguration(), nullptr});
    isEmpty_ = records_.empty();
    // The model copies the records' lines before anything can call back here.
    list_->listModel()->setRecords(records_, revision);
}

const RowConfiguration& TrayPopover::rowConfiguration() {
    static const RowConfiguration configuration = RowConfiguration::popover();
    return configuration;
}

void TrayPopover::setScreenHeight(double height) {
    screenHeight_ = height;
    relayout();
}

void TrayPopover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (QScreen* screen = this->screen()) screenHeight_ = screen->availableGeometry().height();
    relayout();
    // Typing filters at once whenever the popup opens.
    filter_->setFocus(Qt::PopupFocusReason);
}

void TrayPopover::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    // A frameless popup has no border of its own; a faint line sets it off from what lies behind.
    painter.setPen(TextStyles::color(ForegroundStyle::tertiary, palette()));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

bool TrayPopover::eventFilter(QObject* watched, QEvent* event) {
    if (watched != filter_ || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    // Down in the filter field goes on to the first row.
    if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Down || isEmpty_ ||
        list_->listModel()->rowCount() == 0)
        return QWidget::eventFilter(watched, event);
    list_->setFocus(Qt::TabFocusReason);
    list_->setCurrentKey(list_->listModel()->entry(0).pr.key);
    return true;
}

void TrayPopover::relayout() {
    list_->setVisible(!isEmpty_);
    emptyState_->setVisible(isEmpty_);
    PopoverHeights heights;
    heights.isEmpty = isEmpty_;
    // The rows are measured at the width they are drawn at.
    layout()->activate();
    // Rows past the screen's height change nothing of the popup's.
    const double screen = std::isfinite(screenHeight_) ? std::clamp(screenHeight_, 0.0, 1e8) : 0.0;
    heights.rowsHeight = isEmpty_ ? 0 : list_->contentHeight(static_cast<int>(std::ceil(screen)) + 1);
    heights.emptyStateHeight = emptyState_->sizeHint().height();
    // The border's line counts with the header and the footer.
    const QMargins border = layout()->contentsMargins();
    heights.topHeight = header_->sizeHint().height() + border.top();
    heights.bottomHeight = footer_->sizeHint().height() + border.bottom();
    heights.screenHeight = screenHeight_;
    layout_ = popoverLayout(heights);
    const int listHeight = static_cast<int>(layout_.listHeight);
    list_->setFixedHeight(isEmpty_ ? 0 : listHeight);
    emptyState_->setFixedHeight(isEmpty_ ? listHeight : 0);
    adjustSize();
}

}  // namespace tarnwell::ui
