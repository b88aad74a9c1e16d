#include "Tarnwell/UI/Shell/MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/UI/Common/Divider.h"
#include "Tarnwell/UI/Common/Foreground.h"
#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Common/StatusBanners.h"
#include "Tarnwell/UI/Common/SymbolView.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "Tarnwell/UI/Common/WindowFit.h"
#include "Tarnwell/UI/Detail/PRDetailView.h"
#include "Tarnwell/UI/Lists/AddPullRequestButton.h"
#include "Tarnwell/UI/Lists/LastUpdatedText.h"
#include "Tarnwell/UI/Lists/RefreshButton.h"
#include "Tarnwell/UI/Lists/SidebarListWidget.h"
#include "Tarnwell/UI/Lists/SidebarSortMenu.h"
#include "Tarnwell/UI/Lists/UnlistedCommandsPanel.h"
#include "Tarnwell/UI/Shell/DockPresence.h"
#include "Tarnwell/UI/Shell/WindowFrameMemory.h"
#include "Tarnwell/UI/Shell/WindowRouter.h"
#include "Tarnwell/UI/Update/UpdateBanner.h"
#include "TarnwellCore/JSON/SavedDataFiles.h"

namespace tarnwell::ui {

MainWindow::MainWindow(std::shared_ptr<AppModel> model, const std::filesystem::path& dataDirectory,
                       QWidget* parent)
    : QMainWindow(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(qs(mainWindowTitle));
    setMinimumSize(minimumWidth, minimumHeight);
    resize(defaultWidth, defaultHeight);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("mainWindowContent"));
    splitter_->setChildrenCollapsible(false);
    splitter_->addWidget(buildSidebar());
    detailColumn_ = new QStackedWidget(splitter_);
    detailColumn_->setObjectName(QStringLiteral("detailColumn"));
    placeholder_ = buildPlaceholder();
    detailColumn_->addWidget(placeholder_);
    splitter_->addWidget(detailColumn_);
    // The sidebar takes its share of the width as the window changes; dragging the divider sets the share.
    splitter_->setSizes({sidebarIdealWidth, defaultWidth - sidebarIdealWidth});
    splitter_->installEventFilter(this);
    connect(splitter_, &QSplitter::splitterMoved, this, [this] {
        if (splitter_->width() > 0)
            sidebarShare_ = static_cast<double>(splitter_->sizes().value(0)) / splitter_->width();
    });
    setCentralWidget(splitter_);
    buildToolbar();
    // Ctrl+F goes to the search field from anywhere in the window.
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        search_->setFocus(Qt::ShortcutFocusReason);
        search_->selectAll();
    });
    fitMinimumToContent();

    frameMemory_ = new WindowFrameMemory(dataDirectory / mainWindowFrameFile, this);
    DockPresence::shared().track(this);

    storeFollower_.followStoreOf(model_);
    reload();
}

MainWindow::~MainWindow() = default;

namespace {

// The sidebar column: at least its fixed minimum, and more when its content needs it (a larger font, a
// longer time in the footer), which the splitter reads anew whenever the content changes.
class SidebarColumn final : public QWidget {
  public:
    using QWidget::QWidget;
    QSize minimumSizeHint() const override {
        QSize hint = QWidget::minimumSizeHint();
        hint.setWidth(std::max(hint.width(), MainWindow::sidebarMinimumWidth));
        return hint;
    }
};

// The search field, with a magnifying glass at its leading edge that grows with the font as the window's
// other symbols do. The style draws a line edit's own action symbols at one size whatever the text's, so
// the glass is a symbol view over the field, with the text kept clear of it.
class SearchField final : public QLineEdit {
  public:
    explicit SearchField(QWidget* parent)
        : QLineEdit(parent),
          glass_(new SymbolView("magnifyingglass", glassSide, SymbolView::tint(ForegroundStyle::secondary),
                                this)) {
        glass_->setObjectName(QStringLiteral("searchSymbol"));
        // A click on it goes to the field.
        glass_->setAttribute(Qt::WA_TransparentForMouseEvents);
        placeGlass();
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QLineEdit::resizeEvent(event);
        placeGlass();
    }

    void changeEvent(QEvent* event) override {
        QLineEdit::changeEvent(event);
        // The glass has taken the new font before the field hears of it.
        const QEvent::Type type = event->type();
        if (type == QEvent::FontChange || type == QEvent::LayoutDirectionChange ||
            type == QEvent::StyleChange)
            placeGlass();
    }

  private:
    // At a font of up to 10 points.
    static constexpr int glassSide = 16;

    void placeGlass() {
        const int side = glass_->sizeHint().width();
        // A quarter of the symbol on either side of it, within the field's frame, as the style spaces its
        // own action symbols.
        const int gap = std::max(2, side / 4);
        const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
        const int inset = frame + gap;
        const int x = isRightToLeft() ? width() - inset - side : inset;
        glass_->setGeometry(x, (height() - side) / 2, side, side);
        // The margins are counted from inside the frame.
        const int room = gap + side + gap;
        const QMargins margins = isRightToLeft() ? QMargins(0, 0, room, 0) : QMargins(room, 0, 0, 0);
        if (textMargins() != margins) setTextMargins(margins);
    }

    SymbolView* glass_;
};

}  // namespace

void MainWindow::applySidebarShare() {
    const QList<int> sizes = splitter_->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    if (total <= 0) return;
    const int smallest = splitter_->widget(0)->minimumSizeHint().width();
    const int largest = std::max(smallest, total - splitter_->widget(1)->minimumSizeHint().width());
    // A share of the whole width, so the default window gets the ideal width exactly.
    const int sidebar =
        std::clamp(static_cast<int>(std::lround(sidebarShare_ * splitter_->width())), smallest, largest);
    if (sidebar != sizes.value(0)) splitter_->setSizes({sidebar, total - sidebar});
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == splitter_ && event->type() == QEvent::Resize) {
        // After the splitter has laid its panes out for the new width.
        QMetaObject::invokeMethod(
            this, [this] { applySidebarShare(); }, Qt::QueuedConnection);
    }
    return QMainWindow::eventFilter(watched, event);
}

QWidget* MainWindow::buildSidebar() {
    auto* sidebar = new SidebarColumn(this);
    sidebar->setObjectName(QStringLiteral("sidebarColumn"));
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* searchBox = new QWidget(sidebar);
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(8, 8, 8, 6);
    search_ = new SearchField(searchBox);
    search_->setObjectName(QStringLiteral("searchField"));
    search_->setPlaceholderText(qs(searchPrompt));
    search_->setAccessibleName(qs(searchPrompt));
    search_->setClearButtonEnabled(true);
    // Every edit, typed or cleared with the button, goes to the store's one query.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!model_ || !model_->store()) return;
        const std::string query = text.toStdString();
        if (model_->store()->query() != query) model_->store()->setQuery(query);
    });
    searchRow->addWidget(search_);
    column->addWidget(searchBox);

    column->addWidget(new UpdateBanner(model_, sidebar));
    column->addWidget(new StatusBanners(model_, sidebar));
    column->addWidget(new UnlistedCommandsPanel(model_, sidebar));

    list_ = new SidebarListWidget(model_, sidebar);
    list_->onSelectionChanged = [this](const std::optional<PRKey>& selection) {
        selection_ = selection;
        showDetail();
    };
    column->addWidget(list_, 1);

    column->addWidget(new Divider(sidebar));
    auto* bar = new QWidget(sidebar);
    bar->setObjectName(QStringLiteral("sidebarBottomBar"));
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 8, 12, 8);
    showHidden_ = new QCheckBox(qs(showHiddenTitle), bar);
    showHidden_->setObjectName(QStringLiteral("showHidden"));
    showHidden_->setToolTip(qs(showHiddenHelp));
    // The hidden filter is the store's own view state.
    connect(showHidden_, &QCheckBox::clicked, this, [this](bool checked) {
        if (model_ && model_->store()) model_->store()->setShowHidden(checked);
    });
    barRow->addWidget(showHidden_);
    showRecent_ = new QCheckBox(qs(showRecentTitle), bar);
    showRecent_->setObjectName(QStringLiteral("showRecent"));
    showRecent_->setToolTip(qs(showRecentHelp));
    // Through the model: turning the recent list on needs a refresh to fill it.
    connect(showRecent_, &QCheckBox::clicked, this, [this](bool checked) {
        if (model_) model_->setShowRecent(checked);
        reload();
    });
    barRow->addWidget(showRecent_);
    barRow->addStretch(1);
    lastUpdated_ = new LastUpdatedText(model_, bar);
    // On one line, whole: the sidebar is at least as wide as the footer needs. It needs the room of the
    // widest phrase, so that the window does not widen itself as the minutes since the refresh go by.
    lastUpdated_->setWordWrap(false);
    lastUpdated_->setReservesWidestText(true);
    lastUpdated_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    barRow->addWidget(lastUpdated_);
    column->addWidget(bar);
    fitFooterToFont();
    return sidebar;
}

void MainWindow::fitFooterToFont() {
    const QFont small = TextStyles::font(TextStyle::callout, font());
    showHidden_->setFont(small);
    showRecent_->setFont(small);
    lastUpdated_->applyFont(font());
}

QWidget* MainWindow::buildPlaceholder() {
    auto* placeholder = new QWidget(detailColumn_);
    placeholder->setObjectName(QStringLiteral("detailPlaceholder"));
    auto* column = new QVBoxLayout(placeholder);
    column->addStretch(1);
    auto* icon = new QLabel(placeholder);
    icon->setObjectName(QStringLiteral("placeholderIcon"));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* title = plainLabel(QStringLiteral("placeholderTitle"), placeholder);
    title->setText(qs(noSelectionTitle));
    title->setFont(TextStyles::font(TextStyle::title2));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    // Tinted for the current palette, and again whenever the app's palette changes.
    Palette::watch(placeholder, [this, icon, title] {
        const QPalette palette = QApplication::palette();
        icon->setPixmap(Icons::pixmap(noSelectionSymbol, QSize(40, 40),
                                      TextStyles::color(ForegroundStyle::tertiary, palette),
                                      devicePixelRatioF()));
        setForeground(title, TextStyles::color(ForegroundStyle::secondary, palette));
    });
    column->addStretch(1);
    return placeholder;
}

void MainWindow::buildToolbar() {
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("mainToolbar"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->toggleViewAction()->setVisible(false);
    addButton_ = new AddPullRequestButton(model_, toolbar_);
    addButton_->setObjectName(QStringLiteral("addPullRequest"));
    // The added pull request becomes the selection; its detail shows once the store lists it.
    addButton_->onSelect = [this](const PRKey& key) { setSelection(key); };
    toolbar_->addWidget(addButton_);
    refreshButton_ = new RefreshButton(model_, toolbar_);
    toolbar_->addWidget(refreshButton_);
    sortMenu_ = new SidebarSortMenu(model_, toolbar_);
    toolbar_->addWidget(sortMenu_);
    // The three are widgets of their own, which the toolbar does not style as its buttons: they get its
    // flat look, and one symbol size below, so add, refresh and sort read as one set.
    for (auto* button : toolbar_->findChildren<QToolButton*>()) {
        if (button->parentWidget() == toolbar_ || button->parentWidget()->parentWidget() == toolbar_)
            button->setAutoRaise(true);
    }
    fitToolbarSymbols();
    addToolBar(Qt::TopToolBarArea, toolbar_);
}

void MainWindow::fitToolbarSymbols() {
    const int side = SymbolView::scaledSide(toolbarSymbolSide, font());
    // A button placed straight in a toolbar draws its symbol at the toolbar's size, whatever its own.
    toolbar_->setIconSize(QSize(side, side));
    for (auto* button : toolbar_->findChildren<QToolButton*>()) {
        if (button->parentWidget() == toolbar_ || button->parentWidget()->parentWidget() == toolbar_)
            button->setIconSize(QSize(side, side));
    }
    // The refresh control's width is fixed, so that it keeps it while busy: it follows the symbol.
    refreshButton_->setSymbolSide(side);
}

void MainWindow::setSelection(std::optional<PRKey> selection) {
    selection_ = std::move(selection);
    list_->setSelection(selection_);
    showDetail();
}

void MainWindow::reload() {
    if (model_ && model_->store()) {
        const ModelListStore& store = *model_->store();
        // Only when different: rewriting the same text would move the cursor while the user types.
        if (search_->text().toStdString() != store.query()) search_->setText(qs(store.query()));
        showHidden_->setChecked(store.showHidden());
        showRecent_->setChecked(store.showRecent());
    }
    showDetail();
}

void MainWindow::showDetail() {
    std::optional<PullRequest> pr;
    if (model_ && model_->store()) {
        pr = model_->store()->pullRequest(selection_);
    }
    if (!pr) {
        // The pull request left (merged, say) with the keyboard in its detail: the keyboard goes to the
        // list, on the row that took its place, rather than to whatever follows in the window.
        QWidget* focused = focusWidget();
        const bool focusInDetail = detailView_ && (!focused || detailView_->isAncestorOf(focused));
        detailColumn_->setCurrentWidget(placeholder_);
        if (focusInDetail) list_->setFocus(Qt::OtherFocusReason);
        if (detailView_) {
            detailColumn_->removeWidget(detailView_);
            detailView_->deleteLater();
            detailView_ = nullptr;
        }
        return;
    }
    if (detailView_ && detailView_->pullRequest().key == pr->key) {
        // The same pull request refreshed: the view keeps its own state.
        if (!(detailView_->pullRequest() == *pr)) detailView_->setPullRequest(*pr);
        detailColumn_->setCurrentWidget(detailView_);
        return;
    }
    if (detailView_) {
        detailColumn_->removeWidget(detailView_);
        detailView_->deleteLater();
    }
    detailView_ = new PRDetailView(model_, *pr, detailColumn_);
    detailView_->setObjectName(QStringLiteral("detailView"));
    detailColumn_->addWidget(detailView_);
    detailColumn_->setCurrentWidget(detailView_);
}

void MainWindow::present() {
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    // A small screen (or a large ratio) gets a window no larger than it, also when the frame remembered is
    // from a larger one. A screen narrower than the window's smallest width gets the window at that width,
    // starting at the screen's left.
    if (!isVisible()) {
        fitMinimumToContent();
        keepWindowOnScreen(this);
    }
    show();
    raise();
    activateWindow();
}

void MainWindow::fitMinimumToContent() {
    // The usual smallest height gives way to a lower screen, as the list and the detail scroll; the width
    // does not, as the sidebar's footer and the detail's actions need it.
    const QSize usual(minimumWidth, std::min(minimumHeight, screenRoom(this).height()));
    const QSize wanted = usual.expandedTo(QMainWindow::minimumSizeHint());
    if (wanted != minimumSize()) setMinimumSize(wanted);
}

bool MainWindow::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    // The toolbar's symbols grow with the font, also when the user changes it while the window is open.
    if (event->type() == QEvent::FontChange && toolbar_) fitToolbarSymbols();
    // The footer's lines have styles of their own, which keep their size until given another.
    if (event->type() == QEvent::FontChange && lastUpdated_) fitFooterToFont();
    // The fixed minimum grows with what the content needs at its narrowest (a detail pane at a large
    // font), so the window is never made too small to show it.
    if (event->type() == QEvent::LayoutRequest) fitMinimumToContent();
    return handled;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (!event->isAccepted()) return;
    // The window is only hidden, but its content counts as gone: reopening starts with nothing selected.
    setSelection(std::nullopt);
}

}  // namespace tarnwell::ui
