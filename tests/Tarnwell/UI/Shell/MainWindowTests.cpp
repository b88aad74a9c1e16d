/*
 * Exercises the main window over a real app model whose forge is a fake. A test sets what the
 * forge lists, refreshes the model, acts on the widgets as a user would and then reads the window,
 * the store or the saved settings. Some effects are immediate and others reach the widgets through
 * the event loop, so the latter are awaited with processEventsUntil. The fixture owns the window
 * and destroys it before the model shuts down. Tests that change the application's font or palette
 * put it back, since those are shared by the whole process. The last two tests cover the "last
 * updated" text without the fixture.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <memory>

#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/UI/Common/ElidedLabel.h"
#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/SymbolView.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "Tarnwell/UI/Detail/PRDetailView.h"
#include "Tarnwell/UI/Lists/AddPullRequestButton.h"
#include "Tarnwell/UI/Lists/LastUpdatedText.h"
#include "Tarnwell/UI/Lists/PRListView.h"
#include "Tarnwell/UI/Lists/RefreshButton.h"
#include "Tarnwell/UI/Lists/SidebarListWidget.h"
#include "Tarnwell/UI/Lists/SidebarSortMenu.h"
#include "Tarnwell/UI/Shell/MainWindow.h"
#include "Tarnwell/UI/Shell/TrayPopover.h"
#include "Tarnwell/UI/Shell/WindowFrameMemory.h"
#include "TarnwellCore/ListStore/PRListStore.h"
#include "tests/Tarnwell/UI/support/FakeForgeAppModel.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

using test::findWidget;

// Derives the state from the number, so that a few small numbers give a mixed list. Number 2 is
// pending and approved, 3 is passing and still needs a review. The update lies 15 minutes back per
// number (1 is 15 minutes old, 3 is 45), which makes lower numbers the more recent ones. Times are
// taken from the clock at each call, so two calls with one number agree in key but not exactly in
// dates.
PullRequest makePR(std::int64_t number, std::string repo = "acme/rocket", std::string author = "me") {
    PullRequest pr;
    pr.key = PRKey(Forge::github, "github.com", repo, number);
    pr.nodeID = "PR_node" + std::to_string(number);
    pr.title = "Change number " + std::to_string(number);
    pr.url = *URL::parse("https://github.com/" + repo + "/pull/" + std::to_string(number));
    pr.author = std::move(author);
    pr.ci = number % 2 ? CIStatus::passing : CIStatus::pending;
    pr.review = number % 3 ? ReviewDecision::approved : ReviewDecision::reviewRequired;
    // As the forge reports it: an approved pull request has an approving review.
    if (pr.review == ReviewDecision::approved) pr.approvals = 1;
    pr.updatedAt = Date::fromUnixSeconds(Date::now().unixSeconds() - static_cast<double>(number) * 900);
    pr.createdAt = Date::fromUnixSeconds(pr.updatedAt.unixSeconds() - 86400);
    return pr;
}

// The app model over a fake forge, with three open pull requests at the start.
class MainWindowTests : public test::UITest, protected test::FakeForgeAppModel {
  protected:
    void SetUp() override {
        // The list is set before the model starts, so it is already there for the model's first
        // look at the forge.
        setOpen({makePR(1), makePR(2), makePR(3)});
        ASSERT_TRUE(startModel());
    }

    void TearDown() override {
        // The window was built on the model, so it has to be gone before the model is shut down.
        window.reset();
        shutDownModel();
    }

    // Opens a fresh window and replaces the one a test may have opened before. Events are
    // processed once so that the showing and first layout are done when a test starts measuring or
    // clicking. The reference is valid until `window` is reset or replaced.
    MainWindow& openWindow() {
        window = std::make_unique<MainWindow>(model, dataDirectory());
        window->present();
        QCoreApplication::processEvents();
        return *window;
    }

    // A click on the row of `key` in the sidebar, away from its buttons.
    void clickRow(const PRKey& key) {
        auto* list = findWidget<SidebarListWidget>(window.get(), "sidebarList");
        PRListView* rows = list->view();
        ASSERT_TRUE(rows->rowOf(key));
        // Scroll first: the rectangle read next is in viewport coordinates, so it would no longer
        // match the row if the list moved after it was read.
        rows->scrollTo(rows->listModel()->index(*rows->rowOf(key)));
        const QPoint point = rows->rowContentRect(key).topLeft() + QPoint(10, 10);
        const QPoint global = rows->viewport()->mapToGlobal(point);
        // A mouse event carries the buttons held once it has happened: the left one for the press,
        // none for the release. Both go straight to the viewport with sendEvent, so the click has
        // been handled when this method returns.
        QMouseEvent press(QEvent::MouseButtonPress, point, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(rows->viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, point, global, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(rows->viewport(), &release);
    }

    QString placeholderTitle() { return findWidget<QLabel>(window.get(), "placeholderTitle")->text(); }
    // Compares the stack's current page rather than asking whether the placeholder is visible, so
    // the answer does not depend on the window being shown.
    bool showsPlaceholder() {
        auto* column = findWidget<QStackedWidget>(window.get(), "detailColumn");
        return column->currentWidget() == findWidget(window.get(), "detailPlaceholder");
    }

    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTests, DetailFollowsTheSelectionAndARefreshKeepsTheSameView) {
    openWindow();
    EXPECT_TRUE(showsPlaceholder());
    EXPECT_EQ(placeholderTitle(), "Select a pull request");
    EXPECT_EQ(window->detailView(), nullptr);

    // A key the store does not list: the placeholder, not an error.
    window->setSelection(makePR(99).key);
    EXPECT_TRUE(showsPlaceholder());

    clickRow(makePR(2).key);
    EXPECT_EQ(window->selection(), makePR(2).key);
    ASSERT_NE(window->detailView(), nullptr);
    EXPECT_FALSE(showsPlaceholder());
    // Kept to compare addresses after the refresh: the same pointer with a new title proves that
    // the view was updated in place and not rebuilt, which would lose state such as its scroll
    // position.
    PRDetailView* view = window->detailView();
    EXPECT_EQ(view->pullRequest().key, makePR(2).key);

    PullRequest renamed = makePR(2);
    renamed.title = "Renamed on the forge";
    setOpen({makePR(1), renamed, makePR(3)});
    ASSERT_TRUE(refresh());
    EXPECT_EQ(window->detailView(), view);
    EXPECT_EQ(view->pullRequest().title, "Renamed on the forge");

    clickRow(makePR(3).key);
    ASSERT_NE(window->detailView(), nullptr);
    EXPECT_EQ(window->detailView()->pullRequest().key, makePR(3).key);

    // Gone from the forge: the key stays selected behind the placeholder, and the detail returns with it.
    setOpen({makePR(1), renamed});
    ASSERT_TRUE(refresh());
    EXPECT_EQ(window->selection(), makePR(3).key);
    EXPECT_TRUE(showsPlaceholder());
    EXPECT_EQ(window->detailView(), nullptr);
    setOpen({makePR(1), renamed, makePR(3)});
    ASSERT_TRUE(refresh());
    ASSERT_NE(window->detailView(), nullptr);
    EXPECT_EQ(window->detailView()->pullRequest().key, makePR(3).key);

    // Filtered out of the sidebar, the pull request is still the store's, so its detail stays.
    findWidget<QLineEdit>(window.get(), "searchField")->setText("number 1");
    QCoreApplication::processEvents();
    // The titles are "Change number 1" to "Change number 3", so the search keeps the row of 1 and
    // drops that of 3, the selected one.
    EXPECT_FALSE(findWidget<SidebarListWidget>(window.get(), "sidebarList")->view()->rowOf(makePR(3).key));
    ASSERT_NE(window->detailView(), nullptr);
    EXPECT_EQ(window->detailView()->pullRequest().key, makePR(3).key);
}

// The window's sort menu orders its list through the settings, which keep the pick, and each row shows the
// date it is sorted by.
TEST_F(MainWindowTests, TheSortMenuOrdersTheList) {
    // The higher the number, the longer ago the update and the later the opening: the orders disagree.
    std::vector<PullRequest> open;
    // The forge lists them as 2, 3, 1, which is neither of the two expected orders, so a list that
    // merely kept the forge's order would fail.
    for (const std::int64_t number : {2, 3, 1}) {
        PullRequest pr = makePR(number);
        // Puts the opening 10 minus the number days back: 1 opened 9 days ago, 2 opened 8 and 3
        // opened 7. Newest first, that gives 3, 2, 1, against 1, 2, 3 by update.
        pr.createdAt =
            Date::fromUnixSeconds(Date::now().unixSeconds() - static_cast<double>(10 - number) * 86400);
        open.push_back(pr);
    }
    setOpen(open);
    ASSERT_TRUE(refresh());
    MainWindow& shown = openWindow();
    auto* list = findWidget<SidebarListWidget>(&shown, "sidebarList");
    auto* sort = shown.findChild<SidebarSortMenu*>();
    ASSERT_NE(sort, nullptr);
    const auto keysOf = [](std::initializer_list<std::int64_t> numbers) {
        std::vector<PRKey> keys;
        for (const std::int64_t number : numbers) keys.push_back(makePR(number).key);
        return keys;
    };
    // Before any pick the list is in update order. The cases below therefore start with the
    // creation date: each pick has to change the order, and none can pass just because the list
    // already stood that way.
    EXPECT_EQ(list->keys(), keysOf({1, 2, 3}));

    struct Case {
        QString entry;
        PRSortOrder order;
        std::vector<PRKey> keys;
        QString dateHelp;
    };
    for (const Case& c : {Case{"Date Created", PRSortOrder::created, keysOf({3, 2, 1}), "Opened "},
                          Case{"Last Updated", PRSortOrder::updated, keysOf({1, 2, 3}), "Updated "}}) {
        SCOPED_TRACE(c.entry.toStdString());
        QAction* pick = nullptr;
        for (QAction* action : sort->menu()->actions())
            if (action->text() == c.entry) pick = action;
        ASSERT_NE(pick, nullptr);
        pick->trigger();
        ASSERT_TRUE(test::processEventsUntil([&] { return list->keys() == c.keys; }));
        EXPECT_TRUE(
            qs(list->view()->presentation(c.keys.front()).dateHelp.value_or("")).startsWith(c.dateHelp));
        // Reads the settings back through the store instead of looking at the menu, which shows
        // that the pick was saved and not only applied to this list.
        EXPECT_EQ(AppModel::loadSettings(model->settingsStore()).settings.sidebarSort, c.order);
    }
}

TEST_F(MainWindowTests, ClosingForgetsTheSelection) {
    openWindow();
    clickRow(makePR(1).key);
    ASSERT_NE(window->detailView(), nullptr);
    // Closing hides the window but leaves the object alive, so the same one can be presented
    // again. Both the window's selection and the sidebar's have to be cleared, or the reopened
    // window would highlight a row beside an empty detail.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->selection(), std::nullopt);
    window->present();
    QCoreApplication::processEvents();
    EXPECT_TRUE(showsPlaceholder());
    EXPECT_EQ(findWidget<SidebarListWidget>(window.get(), "sidebarList")->selection(), std::nullopt);
}

TEST_F(MainWindowTests, SearchFieldAndPopupFilterEditTheOneQuery) {
    openWindow();
    TrayPopover popover(model);
    auto* search = findWidget<QLineEdit>(window.get(), "searchField");
    auto* filter = findWidget<QLineEdit>(&popover, "filterField");
    EXPECT_EQ(search->placeholderText(), "Search");

    search->setText("number 2");
    // The store has the new query at once, without any event processing; the popup's field follows
    // through the event loop and has to be awaited.
    EXPECT_EQ(model->store()->query(), "number 2");
    ASSERT_TRUE(test::processEventsUntil([&] { return filter->text() == "number 2"; }));
    EXPECT_EQ(findWidget<SidebarListWidget>(window.get(), "sidebarList")->keys(),
              std::vector<PRKey>{makePR(2).key});

    filter->setText("number 3");
    // In Qt, setText emits textChanged but not textEdited, which is kept for changes made by the
    // user. The test emits it by hand to stand for typing in the popup.
    emit filter->textEdited("number 3");
    EXPECT_EQ(model->store()->query(), "number 3");
    ASSERT_TRUE(test::processEventsUntil([&] { return search->text() == "number 3"; }));
}

TEST_F(MainWindowTests, ShowRecentGoesThroughTheModelAndShowHiddenSetsTheStoreFlag) {
    openWindow();
    auto* showHidden = findWidget<QCheckBox>(window.get(), "showHidden");
    auto* showRecent = findWidget<QCheckBox>(window.get(), "showRecent");
    EXPECT_EQ(showHidden->toolTip(), "Show pull requests you hid");
    EXPECT_EQ(showRecent->toolTip(), "Also show pull requests that merged or closed in the last 7 days");
    EXPECT_FALSE(showHidden->isChecked());
    EXPECT_FALSE(showRecent->isChecked());

    // Hidden pull requests are a matter of filtering what the store already has, so the number of
    // forge calls must be the same after the click.
    const std::size_t refreshesBefore = forge->callCount(FakeForgeClient::Operation::openPullRequests);
    showHidden->click();
    EXPECT_TRUE(store()->showHidden());
    QCoreApplication::processEvents();
    EXPECT_EQ(forge->callCount(FakeForgeClient::Operation::openPullRequests), refreshesBefore);

    // The model's switch refreshes to fill the recent list; the store's own flag would not.
    PullRequest merged = makePR(7);
    merged.state = PRState::merged;
    merged.closedAt = Date::fromUnixSeconds(Date::now().unixSeconds() - 3600);
    // The fake has to know the merged pull request before the click, because the click itself
    // starts the refresh that fetches it. It closed an hour ago, well within the 7 days that the
    // switch covers.
    forge->setClosedPullRequests(acme, {merged});
    showRecent->click();
    EXPECT_TRUE(store()->showRecent());
    ASSERT_TRUE(test::processEventsUntil([&] {
        const auto keys = findWidget<SidebarListWidget>(window.get(), "sidebarList")->keys();
        return std::find(keys.begin(), keys.end(), merged.key) != keys.end();
    }));
    EXPECT_GE(forge->callCount(FakeForgeClient::Operation::closedPullRequests), 1u);
    EXPECT_TRUE(showRecent->isChecked());

    // A flag changed elsewhere shows in the switch.
    model->store()->setShowHidden(false);
    ASSERT_TRUE(test::processEventsUntil([&] { return !showHidden->isChecked(); }));
    showRecent->click();
    EXPECT_FALSE(store()->showRecent());
}

TEST_F(MainWindowTests, MinimumSizeAndSidebarWidthBounds) {
    openWindow();
    EXPECT_EQ(window->minimumSize(), QSize(720, 420));
    // Asks for less than the minimum on purpose: the window must stop at 720 by 420.
    window->resize(500, 300);
    EXPECT_GE(window->width(), 720);
    EXPECT_GE(window->height(), 420);
    window->resize(960, 620);
    QCoreApplication::processEvents();

    auto* splitter = findWidget<QSplitter>(window.get(), "mainWindowContent");
    QWidget* sidebar = findWidget(window.get(), "sidebarColumn");
    // At least 300, and as wide as its footer needs on one line.
    const int narrowest = std::max(300, sidebar->minimumSizeHint().width());
    EXPECT_EQ(sidebar->width(), std::max(360, narrowest));
    // Asks for 100 pixels, far below the bound, so the splitter has to hold the sidebar at its
    // narrowest width.
    splitter->setSizes({100, 860});
    EXPECT_EQ(sidebar->width(), narrowest);
    // Its share of a wider window: 360 of 960.
    window->resize(1600, 620);
    // The share is 360 / 960 = 0.375, and 0.375 × 1600 = 600. It comes from the starting width,
    // not from the narrow one set just above: 300 of 960 would give 500. Up to 3 pixels of
    // difference pass.
    EXPECT_TRUE(test::processEventsUntil([&] { return std::abs(sidebar->width() - 600) <= 3; }))
        << sidebar->width();
    window->resize(960, 620);

    // The toolbar holds add, refresh and sort, in this order.
    auto* toolbar = findWidget<QToolBar>(window.get(), "mainToolbar");
    std::vector<QString> names;
    for (QAction* action : toolbar->actions())
        if (QWidget* widget = toolbar->widgetForAction(action))
            names.push_back(widget->metaObject()->className());
    // The class names come from the meta-object and so include the namespace. Comparing the whole
    // list also catches an extra widget or a changed order.
    EXPECT_EQ(names, (std::vector<QString>{"tarnwell::ui::AddPullRequestButton",
                                           "tarnwell::ui::RefreshButton", "tarnwell::ui::SidebarSortMenu"}));
}

// As the last refresh grows older between two refreshes its phrase grows longer ("Updated 1 second ago",
// "Updated 59 minutes ago"); at a large font the footer decides how narrow the sidebar may be, and the
// window must not widen itself at each new phrase, nor cut one.
TEST_F(MainWindowTests, TheWindowKeepsItsSizeAsTheLastRefreshGrowsOlder) {
    const QFont originalFont = QApplication::font();
    QFont large = originalFont;
    large.setPointSize(15);
    QApplication::setFont(large);
    openWindow();
    auto* lastUpdated = findWidget<LastUpdatedText>(window.get(), "lastUpdated");
    QWidget* sidebar = findWidget(window.get(), "sidebarColumn");
    // A layout pass can post further layout requests, for instance when a child's new size hint
    // reaches its parent. Three rounds, each also flushing the pending LayoutRequest events of all
    // widgets, let such a chain run out before anything is measured.
    const auto settle = [&] {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
    };
    settle();
    // The reference values are read after settling, so that the first layout under the large font
    // is not mistaken for a change caused by a new phrase.
    const QSize minimum = window->minimumSize();
    const int sidebarNarrowest = sidebar->minimumSizeHint().width();
    const QSize size = window->size();
    const Date now = Date::now();
    // Ages that lead to phrases of different lengths, from one second to eleven hours, and one
    // case where the last refresh failed.
    const struct {
        double secondsAgo;
        bool failed;
    } ages[] = {{1, false}, {9, false}, {59, false}, {59 * 60, false}, {11 * 3600, false}, {60, true}};
    for (const auto& age : ages) {
        lastUpdated->setLastRefreshed(Date::fromUnixSeconds(now.unixSeconds() - age.secondsAgo), age.failed);
        settle();
        const std::string shown = lastUpdated->text().toStdString();
        EXPECT_EQ(window->minimumSize(), minimum) << shown;
        EXPECT_EQ(sidebar->minimumSizeHint().width(), sidebarNarrowest) << shown;
        EXPECT_EQ(window->size(), size) << shown;
        // The label must be at least as wide as its text drawn in its own font; otherwise the
        // constant sizes above would have been bought by cutting the phrase.
        EXPECT_GE(lastUpdated->contentsRect().width(),
                  lastUpdated->fontMetrics().horizontalAdvance(lastUpdated->text()))
            << "“" << shown << "” is cut";
    }
    // The checks in the loop are EXPECTs, so a failed one still gets here and the font is restored
    // for the tests that follow. The window goes first and never sees the font change back.
    window.reset();
    QApplication::setFont(originalFont);
}

TEST_F(MainWindowTests, AddingThroughTheToolbarSelectsThePullRequestOnceListed) {
    openWindow();
    PullRequest teammates = makePR(42, "acme/launchpad", "bob");
    // Number 42 belongs to another author and another repository and is not in the open list. The
    // fake returns it only when asked for that one pull request, as adding by address does.
    forge->setPullRequest(teammates);
    auto* add = findWidget<AddPullRequestButton>(window.get(), "addPullRequest");
    AddPullRequestForm* form = add->present();
    ASSERT_NE(form, nullptr);
    // The blanks around the address are deliberate: pasted text often has them, and the form must
    // accept it all the same.
    findWidget<QLineEdit>(form, "addURLField")->setText("  https://github.com/acme/launchpad/pull/42 ");
    form->submit();

    ASSERT_TRUE(test::processEventsUntil(
        [&] { return window->detailView() && window->detailView()->pullRequest().key == teammates.key; }));
    EXPECT_EQ(window->selection(), teammates.key);
    EXPECT_FALSE(add->isPresented());
    EXPECT_EQ(findWidget<SidebarListWidget>(window.get(), "sidebarList")->selection(), teammates.key);
}

TEST_F(MainWindowTests, FrameIsRestoredInTheNextWindow) {
    QRect saved;
    {
        // The first window lives in its own block, so it is destroyed before the second is built,
        // and the second can know the size only from the saved file.
        MainWindow first(model, dataDirectory());
        first.present();
        // A frame that fits the test screen (800×600) with room for a window manager's frame: a larger one
        // would be cut down to the screen when the next window opens.
        first.setGeometry(60, 70, 740, 500);
        QCoreApplication::processEvents();
        first.frameMemory()->saveFrame();
        saved = first.geometry();
    }
    ASSERT_TRUE(std::filesystem::exists(dataDirectory() / "main-window-frame.txt"));
    MainWindow second(model, dataDirectory());
    second.present();
    QCoreApplication::processEvents();
    // Only the size is compared; the position is left out of the check.
    EXPECT_EQ(second.geometry().size(), saved.size());
    EXPECT_EQ(second.frameMemory()->file(), dataDirectory() / "main-window-frame.txt");
}

TEST_F(MainWindowTests, PlaceholderFollowsTheAppsPalette) {
    openWindow();
    auto* title = findWidget<QLabel>(window.get(), "placeholderTitle");
    // Taken under the palette in force at the start. The text must become lighter once the dark
    // palette is set, so the check needs no exact colour.
    const int lightTitle = title->palette().color(QPalette::WindowText).lightness();
    const QPalette original = QApplication::palette();
    QApplication::setPalette(test::darkPalette());
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return title->palette().color(QPalette::WindowText).lightness() > lightTitle; }));
    QApplication::setPalette(original);
}

// The window at its smallest, with the sidebar at its narrowest: every row fits the list (no sideways
// scrolling), its action buttons stay inside the visible part, and a long repository name is cut in the
// middle rather than widening the row. Pictures of both palettes are kept for a person to look at.
TEST_F(MainWindowTests, RowsFitTheNarrowestSidebarInBothPalettes) {
    // The two extra rows carry much more than the plain ones. This one has a long repository name,
    // a long title, a draft mark and three open threads; the other has conflicts, auto-merge and
    // one of two required approvals.
    PullRequest longName = makePR(4, "acme/an-exceptionally-long-repository-name-that-no-sidebar-can-show");
    longName.title =
        "Teach the build to cache generated protocol buffers so that incremental builds stop "
        "regenerating every message on each run";
    longName.isDraft = true;
    longName.unresolvedThreads = 3;
    PullRequest conflicted = makePR(5);
    conflicted.hasConflicts = true;
    conflicted.autoMergeEnabled = true;
    conflicted.approvals = 1;
    conflicted.approvalsRequired = 2;
    setOpen({makePR(1), makePR(2), makePR(3), longName, conflicted});
    ASSERT_TRUE(refresh());
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QPalette original = QApplication::palette();
        QApplication::setPalette(dark ? test::darkPalette() : test::lightPalette());
        openWindow();
        window->resize(window->minimumSize());
        // Asking for a single pixel pushes the sidebar down to its narrowest width, whatever that
        // is with the current font.
        findWidget<QSplitter>(window.get(), "mainWindowContent")->setSizes({1, 1000});
        clickRow(longName.key);
        ASSERT_TRUE(test::processEventsUntil([&] { return !showsPlaceholder(); }));
        QCoreApplication::processEvents();

        auto* list = findWidget<SidebarListWidget>(window.get(), "sidebarList");
        PRListView* rows = list->view();
        QWidget* sidebar = findWidget(window.get(), "sidebarColumn");
        EXPECT_EQ(sidebar->width(), std::max(300, sidebar->minimumSizeHint().width()));
        EXPECT_FALSE(rows->horizontalScrollBar()->isVisible());
        const QRect viewport = rows->viewport()->rect();
        for (const PRKey& key : list->keys()) {
            SCOPED_TRACE(key.reference());
            const QRect rowRect = rows->rowContentRect(key);
            EXPECT_LE(rowRect.right(), viewport.right());
            // The rectangles in a row's layout count from the row's own corner. The one for the
            // hide button is moved by the row's top left so that it can be compared with the
            // viewport's right edge.
            const QRect actionRect = rows->rowLayout(key).hide.translated(rowRect.topLeft());
            ASSERT_FALSE(actionRect.isNull());
            EXPECT_LE(actionRect.right(), viewport.right());
            EXPECT_GT(actionRect.width(), 0);
        }
        const PRRowLayout& row = rows->rowLayout(longName.key);
        // An ellipsis in the text and "#4" at its end show that the cut fell before the number,
        // which is the part needed to tell pull requests of one repository apart.
        EXPECT_TRUE(row.reference.text.contains(QStringLiteral("…")));
        EXPECT_TRUE(row.reference.text.endsWith(QStringLiteral("#4")));
        EXPECT_LE(row.titleLines.size(), 2u);
        EXPECT_TRUE(row.titleLines.back().text.endsWith(QStringLiteral("…")));

        // The detail pane follows its column: nothing in it reaches past the scroll area's viewport.
        auto* detail = findWidget<PRDetailView>(window.get(), "detailView");
        auto* detailScroll = findWidget<QScrollArea>(detail, "scrollArea");
        const QRect detailViewport = detailScroll->viewport()->rect();
        EXPECT_LE(detailScroll->widget()->width(), detailViewport.width());
        for (QWidget* child : detailScroll->widget()->findChildren<QWidget*>()) {
            // Hidden children are skipped, as a layout does not keep their geometry up to date.
            // The others are mapped into viewport coordinates, because their own positions count
            // from their direct parent.
            if (!child->isVisible()) continue;
            const QRect childRect(child->mapTo(detailScroll->viewport(), QPoint(0, 0)), child->size());
            EXPECT_LE(childRect.right(), detailViewport.right())
                << child->metaObject()->className() << " " << child->objectName().toStdString();
        }
        // The long reference keeps its number in view; the title stops at three lines with an ellipsis.
        auto* detailReference = findWidget<QLabel>(detail, "reference");
        EXPECT_TRUE(detailReference->text().contains(QStringLiteral("…")));
        EXPECT_TRUE(detailReference->text().endsWith(QStringLiteral("#4")));
        EXPECT_EQ(detailReference->toolTip(), QString::fromStdString(longName.key.reference()));
        auto* detailTitle = findWidget<ElidedLabel>(detail, "title");
        EXPECT_EQ(detailTitle->visibleLines().size(), 3);
        EXPECT_TRUE(detailTitle->visibleLines().back().endsWith(QStringLiteral("…")));

        test::saveScreenshot(window.get(), dark ? "MainWindow-dark" : "MainWindow-light");
        window->resize(960, 620);
        QCoreApplication::processEvents();
        // Wide again, the action buttons get back their titles and the width to show them.
        EXPECT_TRUE(test::processEventsUntil([&] {
            // In a narrow pane the buttons may drop their titles. The wait ends when each has a
            // text again and is at least as wide as its size hint, so a title that is back but
            // still squeezed does not count.
            for (QPushButton* button : findWidget(detail, "actionRow")->findChildren<QPushButton*>())
                if (button->text().isEmpty() || button->width() < button->sizeHint().width()) return false;
            return true;
        }));
        // The tooltip was checked above to hold the full reference, so equality here means that
        // the text is no longer cut.
        EXPECT_EQ(detailReference->text(), detailReference->toolTip());
        test::saveScreenshot(window.get(), dark ? "MainWindow-wide-dark" : "MainWindow-wide-light");
        window.reset();
        QApplication::setPalette(original);
    }
}

// Toolbar and search symbols stand out from the window in both palettes (black on dark did not).
TEST_F(MainWindowTests, ToolbarSymbolsContrastWithTheWindowInBothPalettes) {
    for (const QPalette& palette : {test::lightPalette(), test::darkPalette()}) {
        const QPalette original = QApplication::palette();
        QApplication::setPalette(palette);
        openWindow();
        // This local hides the fixture's `window`, which is why the member is written as
        // `this->window` in the rest of the loop.
        const QColor window = palette.color(QPalette::Window);
        std::vector<std::pair<QString, QIcon>> icons;
        for (QToolButton* button :
             findWidget(this->window.get(), "mainToolbar")->findChildren<QToolButton*>())
            // The toolbar's own overflow arrow is the style's, not one of the app's symbols.
            if (!button->icon().isNull() && !button->objectName().startsWith(QStringLiteral("qt_")))
                icons.emplace_back(button->objectName(), button->icon());
        // The search field's magnifying glass, in the colour it draws in now.
        auto* glass = findWidget<SymbolView>(this->window.get(), "searchSymbol");
        icons.emplace_back(QStringLiteral("search"),
                           QIcon(Icons::pixmap(glass->symbol(), QSize(16, 16), glass->color())));
        // Three toolbar symbols and the search glass. Without this bound, a lookup that found no
        // buttons would leave almost nothing to check, and the test would still pass.
        ASSERT_GE(icons.size(), 4u);
        for (const auto& [name, icon] : icons) {
            SCOPED_TRACE(name.toStdString());
            const QColor shown = test::symbolColorOn(icon.pixmap(QSize(16, 16)), window);
            ASSERT_TRUE(shown.isValid());
            EXPECT_GE(test::contrastRatio(shown, window), 3.0);
        }
        this->window.reset();
        QApplication::setPalette(original);
    }
}

// The shared refresh control: its width does not change when it switches to the busy indicator.
TEST_F(MainWindowTests, RefreshButtonKeepsItsWidthAndRefreshesTheStore) {
    RefreshButton button(model);
    button.show();
    EXPECT_EQ(button.button()->toolTip(), "Refresh");
    EXPECT_EQ(button.button()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    // Measured while the button is idle and shown, to be compared with the width during the
    // refresh, when the button itself is hidden and the indicator takes its place.
    const int idleWidth = button.width();
    EXPECT_GE(idleWidth, RefreshButton::minimumControlWidth);

    const std::size_t before = forge->callCount(FakeForgeClient::Operation::openPullRequests);
    button.press();
    // The control is busy as soon as press returns. Its state and width are checked before any
    // event runs, since the refresh could finish once the loop turns.
    EXPECT_TRUE(button.isRefreshing());
    EXPECT_FALSE(button.button()->isVisible());
    EXPECT_EQ(findWidget(&button, "refreshProgress")->toolTip(), "Refreshing…");
    EXPECT_EQ(button.width(), idleWidth);
    ASSERT_TRUE(test::processEventsUntil([&] { return !button.isRefreshing(); }));
    EXPECT_TRUE(button.button()->isVisible());
    EXPECT_GT(forge->callCount(FakeForgeClient::Operation::openPullRequests), before);
}

TEST(LastUpdatedTextTests, NextTickIsAtTheStartOfTheNextMinute) {
    // A multiple of 60 seconds, so it lies exactly on the start of a minute and the offsets below
    // are seconds into that minute.
    const double minute = 60.0 * 29'000'000;
    struct Case {
        double seconds;
        int milliseconds;
    };
    // On the minute itself the wait is a full 60000 ms, not 0. A quarter second in leaves 59.75 s,
    // so 59750. At 59.9995 s only half a millisecond is left, and the result is 1, because a wait
    // of 0 would fire again at once within the same minute.
    for (const Case& c : {Case{minute, 60000}, Case{minute + 0.25, 59750}, Case{minute + 59.5, 500},
                          Case{minute + 59.9995, 1}}) {
        EXPECT_EQ(LastUpdatedText::millisecondsToNextMinute(Date::fromUnixSeconds(c.seconds)), c.milliseconds)
            << c.seconds;
    }
}

// A palette that changes after the text was made, as when the desktop turns dark, recolours it.
TEST(LastUpdatedTextTests, FollowsItsWindowsPalette) {
    // These tests do not use the fixture, and Qt requires an application object before the first
    // widget is made.
    test::application();
    QWidget window;
    window.setPalette(test::lightPalette());
    // The window owns the text as its child and deletes it, so the test must not. Neither is ever
    // shown: the colour has to follow the palette without a paint or a turn of the event loop.
    auto* text = new LastUpdatedText(nullptr, &window);
    EXPECT_EQ(text->textColor(), TextStyles::color(ForegroundStyle::secondary, test::lightPalette()));
    window.setPalette(test::darkPalette());
    EXPECT_EQ(text->textColor(), TextStyles::color(ForegroundStyle::secondary, test::darkPalette()));
}

}  // namespace
}  // namespace tarnwell::ui
