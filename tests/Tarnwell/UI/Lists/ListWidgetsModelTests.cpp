// The list widgets driven by a real app model: the model runs over fakes, but its list store is the real
// one, fed by an in-memory forge, so every row, empty state and banner comes from what the store holds.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QToolButton>
#include <fstream>

#include "AppModelTestSupport.h"
#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/UI/Common/AvatarWidget.h"
#include "Tarnwell/UI/Common/StatusBanners.h"
#include "Tarnwell/UI/Lists/AddPullRequestButton.h"
#include "Tarnwell/UI/Lists/PRListView.h"
#include "Tarnwell/UI/Lists/SidebarListWidget.h"
#include "Tarnwell/UI/Lists/SidebarSortMenu.h"
#include "Tarnwell/UI/Shell/TrayPopover.h"
#include "Tarnwell/UI/Shell/WindowRouter.h"
#include "TarnwellCore/Forge/ForgeError.h"
#include "TarnwellCore/Support/ErrorDescription.h"
#include "tests/Tarnwell/UI/support/ListRows.h"
#include "tests/Tarnwell/UI/support/UITest.h"
#include "tests/support/FakeForgeClient.h"

namespace tarnwell::ui {
namespace {

using test::findWidget;
using Operation = FakeForgeClient::Operation;

constexpr std::int64_t hour = 3600;

// A pull request of acme/rocket: the higher the number, the longer ago it was updated and the more
// recently it was opened, so the two sort orders disagree.
std::string rectsOf(const QRegion& region) {
    std::string text;
    for (const QRect& r : region)
        text += "[" + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
                "x" + std::to_string(r.height()) + "]";
    return text;
}

// Draws at once what the window of `widget` has waiting to be drawn, instead of on the update request Qt
// sends it a few milliseconds after the first update.
void drawPendingUpdates(QWidget* widget) {
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(widget->window(), &request);
}

PullRequest makePR(std::int64_t number, const std::function<void(PullRequest&)>& edit = {}) {
    PullRequest pr;
    pr.key = PRKey(Forge::github, "github.com", "acme/rocket", number);
    pr.nodeID = "N" + std::to_string(number);
    pr.title = "Change number " + std::to_string(number);
    pr.url = pr.key.webURL();
    pr.author = "me";
    pr.ci = CIStatus::passing;
    pr.autoMergeAllowed = true;
    pr.defaultMergeMethod = MergeMethod::squash;
    const double now = Date::now().unixSeconds();
    pr.updatedAt = Date::fromUnixSeconds(now - static_cast<double>(number * hour));
    pr.createdAt = Date::fromUnixSeconds(now - static_cast<double>((100 - number) * hour));
    if (edit) edit(pr);
    return pr;
}

QPalette darkPalette() {
    QPalette palette;
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        palette.setColor(role, QColor(0x1E, 0x1E, 0x1E));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, QColor(0xF0, 0xF0, 0xF0));
    return palette;
}

using test::statusSymbols;
using Part = PRListView::Part;
using InfoKind = PRRowLayout::InfoItem::Kind;

QString stateSymbol(const RowPresentation& p) {
    if (p.finalStateIcon) return qs(p.finalStateIcon->symbol);
    return p.ciIcon ? qs(p.ciIcon->symbol) : QString();
}

// Whether the row's merge button can start a merge; none without a merge button.
std::optional<bool> mergeEnabled(PRListView* view, const PRKey& key) {
    for (const PRListView::RowActionItem& item : view->rowActions(key))
        if (item.action == PRListView::RowAction::merge) return item.enabled;
    return std::nullopt;
}

bool lists(PRListView* view, const PRKey& key) {
    return view->rowOf(key).has_value();
}

// The section titles of a list, in order.
QStringList sections(PRListView* view) {
    QStringList titles;
    const PRListModel& model = *view->listModel();
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.isSection(row)) titles << model.data(model.index(row), Qt::DisplayRole).toString();
    return titles;
}

// The one action of a menu with that text.
QAction* menuAction(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) return action;
    }
    ADD_FAILURE() << "no menu entry " << text.toStdString();
    return nullptr;
}

// An app model over fakes whose list store is the real one, on an in-memory forge with one source.
struct ModelWithStore {
    ~ModelWithStore() {
        // Nothing may stay held at a gate, and no refresh or merge may still run, when the store goes away.
        forge->release(Operation::openPullRequests);
        forge->release(Operation::pullRequests);
        forge->release(Operation::merge);
        if (model)
            EXPECT_TRUE(settle([&] { return !model->store()->isRefreshing() && model->merging().empty(); }));
    }

    // Builds the model over settings with the source (or none), or over that text as the settings file.
    void start(bool withSource = true, std::optional<std::string> settingsFile = {}) {
        harness.clock->setNow(Date::now());
        harness.executables->insert("/tools/gh");
        forge->setViewerLogin("me");
        const auto settingsPath = harness.directory.path() / "settings.json";
        if (settingsFile) {
            std::ofstream(settingsPath) << *settingsFile;
        } else {
            AppSettings settings;
            if (withSource) settings.sources = {source};
            AppModel::SettingsStore(settingsPath).save(settings);
        }
        harness.configureServices = [forge = forge](AppModelServices& services) {
            services.makeClients = [forge](const ToolLocations&) {
                return ForgeClientMap{{Forge::github, forge}};
            };
            services.makeListStore = &AppModelServices::productionListStore;
        };
        model = harness.makeModel();
    }

    // Runs the model's main-thread jobs and Qt's events until `predicate` holds.
    bool settle(const std::function<bool()>& predicate) {
        return test::processEventsUntil([&] {
            harness.executor->runPending();
            return predicate();
        });
    }

    // Until the forge has been asked `count` times in all.
    bool settleUntilCalled(Operation operation, std::size_t count) {
        return settle([&] { return forge->callCount(operation) >= count; });
    }

    ModelListStore& list() const { return *model->store(); }

    // Starts with these open pull requests and waits for the first refresh.
    void startWith(std::vector<PullRequest> open) {
        forge->setOpenPullRequests(source, {std::move(open), false});
        start();
        ASSERT_TRUE(settle([&] { return list().lastRefreshed().has_value() && !list().isRefreshing(); }));
    }

    // One refresh of the store to its end.
    void refresh() {
        bool done = false;
        model->store()->refresh([&] { done = true; });
        ASSERT_TRUE(settle([&] { return done; }));
    }

    // Widgets follow the store one turn of the event loop after it changed.
    void reloadViews() {
        harness.executor->runPending();
        QCoreApplication::processEvents();
    }

    testing::AppModelHarness harness;
    std::shared_ptr<FakeForgeClient> forge = std::make_shared<FakeForgeClient>();
    Source source{Forge::github, "github.com", "acme"};
    std::shared_ptr<AppModel> model;
};

class ListWidgetsModelTests : public test::UITest, protected ModelWithStore {
  protected:
    void TearDown() override { WindowRouter::setHandler({}); }

    // The sidebar and the popup over the model, both shown with the store's rows.
    struct ShownLists {
        explicit ShownLists(const std::shared_ptr<AppModel>& model) : sidebar(model), popover(model) {}
        SidebarListWidget sidebar;
        TrayPopover popover;
    };
    std::unique_ptr<ShownLists> showLists() {
        auto shown = std::make_unique<ShownLists>(model);
        shown->sidebar.resize(460, 500);
        shown->sidebar.show();
        shown->popover.show();
        reloadViews();
        return shown;
    }
};

TEST_F(ListWidgetsModelTests, RowsShowTheStateOfEachPullRequestAsTheStoreAndModelHoldIt) {
    struct Case {
        std::string name;
        PullRequest pr;
        QString stateSymbol;
        QStringList statusIcons;
        // Empty for an open pull request.
        QString finalBadge;
        bool mergeEnabled = false;
    };
    const std::vector<Case> cases = {
        {"passing", makePR(1), "checkmark.circle.fill", {}, {}, true},
        {"draft",
         makePR(2, [](PullRequest& pr) { pr.isDraft = true, pr.ci = CIStatus::pending; }),
         "clock.fill",
         {"pencil"},
         {},
         false},
        {"conflicts",
         makePR(3, [](PullRequest& pr) { pr.hasConflicts = true, pr.ci = CIStatus::failing; }),
         "xmark.circle.fill",
         {"exclamationmark.triangle.fill"},
         {},
         false},
        {"changes requested",
         makePR(4,
                [](PullRequest& pr) {
                    pr.review = ReviewDecision::changesRequested;
                    pr.approvals = 1;
                    pr.approvalsRequired = 2;
                    pr.ci = CIStatus::none;
                }),
         "circle.dashed",
         {"checkmark.seal", "exclamationmark.bubble.fill"},
         {},
         true},
        {"watched", makePR(5), "checkmark.circle.fill", {"binoculars.fill"}, {}, true},
        {"merged",
         makePR(6,
                [](PullRequest& pr) {
                    pr.state = PRState::merged;
                    pr.closedAt = Date::fromUnixSeconds(Date::now().unixSeconds() - hour);
                }),
         "arrow.triangle.merge",
         {},
         "Merged"},
        {"closed",
         makePR(7,
                [](PullRequest& pr) {
                    pr.state = PRState::closed;
                    pr.closedAt = Date::fromUnixSeconds(Date::now().unixSeconds() - hour);
                }),
         "xmark.circle",
         {},
         "Closed"},
    };
    std::vector<PullRequest> open, closed;
    for (const Case& c : cases) (c.pr.state == PRState::open ? open : closed).push_back(c.pr);
    forge->setClosedPullRequests(source, closed);
    startWith(open);

    // The fifth is watched, with one event that no agent has taken yet.
    const PRKey watchedKey = makePR(5).key;
    {
        std::lock_guard lock(harness.engine->mutex);
        WatchEvent event;
        event.seq = 1;
        event.watchID = "w5";
        event.key = watchedKey;
        event.url = watchedKey.webURL();
        event.kind = WatchEventKind::ChecksPassed{};
        event.at = Date::now();
        harness.engine->events = {event};
        harness.engine->watchList = {testing::makeWatch("w5", watchedKey)};
    }
    // As the engine announces a new watch: the model's mirror applies it after its first read of the
    // engine, which may still be on its way and would otherwise put back an empty watch list.
    harness.engine->broadcaster.send(WatchChange::WatchesChanged{{testing::makeWatch("w5", watchedKey)}});
    model->setShowRecent(true);
    ASSERT_TRUE(settle([&] {
        return model->waitingEventSeqs().contains(watchedKey) &&
               list().visibleRecentPullRequests().size() == 2;
    }));

    SidebarListWidget sidebar(model);
    TrayPopover popover(model);
    sidebar.resize(460, 700);
    sidebar.show();
    popover.show();
    reloadViews();

    PRListView* rows = sidebar.view();
    PRListView* popupRows = popover.list();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(lists(rows, c.pr.key));
        EXPECT_EQ(stateSymbol(rows->presentation(c.pr.key)), c.stateSymbol);
        EXPECT_EQ(statusSymbols(rows, c.pr.key), c.statusIcons);
        const PRRowLayout::InfoItem* badge = test::infoItem(rows, c.pr.key, InfoKind::finalBadge);
        EXPECT_EQ(badge != nullptr, !c.finalBadge.isEmpty());
        if (badge)
            EXPECT_TRUE(badge->shownText.startsWith(c.finalBadge + " ")) << badge->shownText.toStdString();
        const bool isOpen = c.pr.state == PRState::open;
        // The action column: the hide button is always there for an open one.
        EXPECT_EQ(!rows->rowLayout(c.pr.key).hide.isNull(), isOpen);
        if (isOpen) EXPECT_EQ(mergeEnabled(rows, c.pr.key), c.mergeEnabled);
        // The popup lists the open ones only, with the same drawing.
        EXPECT_EQ(lists(popupRows, c.pr.key), isOpen);
        if (isOpen) EXPECT_EQ(statusSymbols(popupRows, c.pr.key), c.statusIcons);
    }
    EXPECT_EQ(test::statusCount(rows, makePR(4).key, "checkmark.seal"), "1/2");
    EXPECT_EQ(test::statusCount(rows, watchedKey, "binoculars.fill"), "1");
    const PRRowLayout::InfoItem* binoculars = nullptr;
    for (const PRRowLayout::InfoItem& item : rows->rowLayout(watchedKey).info)
        if (item.kind == InfoKind::status) binoculars = &item;
    ASSERT_NE(binoculars, nullptr);
    EXPECT_EQ(test::helpAt(rows, watchedKey,
                           rows->rowContentRect(watchedKey).topLeft() + binoculars->symbol.center()),
              "1 event waiting for an agent session");
    EXPECT_EQ(sections(rows), QStringList{"Recently merged or closed"});
    EXPECT_EQ(findWidget<QLabel>(&popover, "count")->text(), "5");
}

TEST_F(ListWidgetsModelTests, HidingThroughARowReachesTheStoreAndShowHiddenBringsTheRowsBackDimmed) {
    const PullRequest first = makePR(1), second = makePR(2);
    startWith({first, second});
    SidebarListWidget sidebar(model);
    TrayPopover popover(model);
    sidebar.resize(460, 500);
    sidebar.show();
    popover.show();

    test::clickRow(sidebar.view(), first.key, Part::hide);
    EXPECT_TRUE(list().hidden().contains(first.key));
    reloadViews();
    EXPECT_EQ(sidebar.keys(), std::vector<PRKey>{second.key});
    EXPECT_FALSE(lists(popover.list(), first.key));
    EXPECT_EQ(findWidget<QLabel>(&popover, "count")->text(), "1");

    // The popup's context menu hides the other: everything is hidden now.
    std::unique_ptr<QMenu> menu(popover.list()->makeContextMenu(second.key));
    menuAction(menu.get(), "Hide")->trigger();
    EXPECT_EQ(list().hidden(), (std::set<PRKey>{first.key, second.key}));
    reloadViews();
    for (QWidget* view : std::initializer_list<QWidget*>{&sidebar, &popover}) {
        EXPECT_TRUE(findWidget(view, "emptyState")->isVisible());
        EXPECT_EQ(findWidget<QLabel>(view, "emptyTitle")->text(), "All Pull Requests Hidden");
        EXPECT_EQ(findWidget<QPushButton>(view, "emptyAction")->text(), "Show Hidden");
    }

    findWidget<QPushButton>(&sidebar, "emptyAction")->click();
    EXPECT_TRUE(list().showHidden());
    reloadViews();
    ASSERT_EQ(sidebar.keys().size(), 2u);
    PRListView* rows = sidebar.view();
    EXPECT_DOUBLE_EQ(rows->presentation(first.key).opacity, 0.6);
    // Hidden, the unhide button shows without the pointer.
    EXPECT_EQ(rows->rowLayout(first.key).hideText.text, "Unhide");
    EXPECT_DOUBLE_EQ(rows->presentation(first.key).hideButtonOpacity, 1);
    EXPECT_TRUE(lists(popover.list(), first.key));

    test::clickRow(rows, first.key, Part::hide);
    EXPECT_EQ(list().hidden(), std::set<PRKey>{second.key});
    reloadViews();
    EXPECT_DOUBLE_EQ(rows->presentation(first.key).opacity, 1);
    EXPECT_EQ(rows->rowLayout(first.key).hideText.text, "Hide");
}

TEST_F(ListWidgetsModelTests, ARefreshRedrawsOnlyTheRowsWhoseContentChanged) {
    const PullRequest first = makePR(1), second = makePR(2), third = makePR(3);
    startWith({first, second, third});
    const auto shown = showLists();
    SidebarListWidget& sidebar = shown->sidebar;
    TrayPopover& popover = shown->popover;

    // What each list's model reported since the last look: resets, and the rows it said changed.
    using Drawn = std::set<std::pair<std::string, std::int64_t>>;
    Drawn changed;
    int resets = 0;
    for (const auto& [name, view] : {std::pair{std::string("sidebar"), sidebar.view()},
                                     std::pair{std::string("popup"), popover.list()}}) {
        PRListModel* rows = view->listModel();
        QObject::connect(rows, &QAbstractItemModel::modelReset, [&resets] { ++resets; });
        QObject::connect(rows, &QAbstractItemModel::dataChanged,
                         [&changed, rows, name = name](const QModelIndex& top, const QModelIndex& bottom) {
                             for (int row = top.row(); row <= bottom.row(); ++row)
                                 changed.insert({name, rows->entry(row).pr.key.number});
                         });
    }
    auto redrawn = [&] {
        EXPECT_EQ(std::exchange(resets, 0), 0) << "the keys did not change: no list starts over";
        return std::exchange(changed, {});
    };

    refresh();
    reloadViews();
    EXPECT_EQ(redrawn(), Drawn{}) << "an unchanged list redraws nothing";
    const int layoutsBefore = sidebar.view()->rowDelegate()->layoutsMade();
    sidebar.view()->viewport()->repaint();
    EXPECT_EQ(sidebar.view()->rowDelegate()->layoutsMade(), layoutsBefore)
        << "drawing again lays out nothing anew";

    PullRequest renamed = second;
    renamed.title = "A better title";
    forge->setOpenPullRequests(source, {{first, renamed, third}, false});
    refresh();
    reloadViews();
    EXPECT_EQ(redrawn(), (Drawn{{"sidebar", 2}, {"popup", 2}}));
    for (PRListView* view : {sidebar.view(), popover.list()})
        EXPECT_EQ(view->rowLayout(second.key).titleLines.front().text, "A better title");

    // What the store knows beside the pull request (here: it is watched) redraws that row alone.
    list().setWatched({third.key});
    reloadViews();
    EXPECT_EQ(redrawn(), (Drawn{{"sidebar", 3}, {"popup", 3}}));
    EXPECT_EQ(statusSymbols(sidebar.view(), third.key), QStringList{"binoculars.fill"});
}

// What a refresh costs the lists follows what changed. One changed title measures, lays out and draws that
// row alone (at the refresh's end a row on screen is drawn again only when its relative date moved on); a
// pull request that comes and one that goes are a row inserted and a row removed,
// and the rows that stay are not measured again.
TEST_F(ListWidgetsModelTests, ARefreshMeasuresAndRepaintsOnlyTheRowsThatChanged) {
    std::vector<PullRequest> open;
    for (std::int64_t number = 1; number <= 40; ++number) open.push_back(makePR(number));
    startWith(open);
    const auto shown = showLists();
    SidebarListWidget& sidebar = shown->sidebar;
    TrayPopover& popover = shown->popover;
    QCoreApplication::processEvents();
    // Every row measured once, as a long list's first layout does.
    for (PRListView* view : {sidebar.view(), popover.list()}) view->contentHeight();

    // What each list painted, and whether it started over, since the last look.
    struct Watched : QObject {
        QRegion painted;
        int resets = 0;
        int measured = 0;
        int laidOut = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
            return false;
        }
    };
    std::vector<std::pair<PRListView*, std::unique_ptr<Watched>>> views;
    for (PRListView* view : {sidebar.view(), popover.list()}) {
        auto watched = std::make_unique<Watched>();
        view->viewport()->installEventFilter(watched.get());
        QObject::connect(view->listModel(), &QAbstractItemModel::modelReset, watched.get(),
                         [w = watched.get()] { ++w->resets; });
        watched->measured = view->rowDelegate()->heightsMeasured();
        watched->laidOut = view->rowDelegate()->layoutsMade();
        views.emplace_back(view, std::move(watched));
    }
    const auto look = [&](PRListView* view, Watched& watched) {
        const int measured = view->rowDelegate()->heightsMeasured() -
                             std::exchange(watched.measured, view->rowDelegate()->heightsMeasured());
        const int laidOut = view->rowDelegate()->layoutsMade() -
                            std::exchange(watched.laidOut, view->rowDelegate()->layoutsMade());
        return std::tuple{measured, laidOut, std::exchange(watched.painted, {}),
                          std::exchange(watched.resets, 0)};
    };

    open[1].title = "A better title";
    forge->setOpenPullRequests(source, {open, false});
    refresh();
    reloadViews();
    ASSERT_TRUE(test::processEventsUntil([&] {
        return std::all_of(views.begin(), views.end(), [&](const auto& entry) {
            return entry.second->painted.intersects(entry.first->rowRect(open[1].key));
        });
    })) << "the changed row is drawn again";
    QCoreApplication::processEvents();
    for (auto& [view, watched] : views) {
        SCOPED_TRACE(view == popover.list() ? "popup" : "sidebar");
        const auto [measured, laidOut, painted, resets] = look(view, *watched);
        EXPECT_EQ(measured, 1);
        EXPECT_LE(laidOut, 1);
        EXPECT_EQ(resets, 0);
        EXPECT_EQ(view->rowLayout(open[1].key).titleLines.front().text, "A better title");
    }

    // Number 6 goes, 41 comes (last, as the longest not updated).
    const PRKey gone = open[5].key;
    open.erase(open.begin() + 5);
    open.push_back(makePR(41));
    forge->setOpenPullRequests(source, {open, false});
    refresh();
    reloadViews();
    // Below the rows on screen, the new row is placed at an estimate and measured on a later turn.
    for (auto& [view, watched] : views) view->rowRect(open[0].key);
    ASSERT_TRUE(test::processEventsUntil([&] {
        return std::none_of(views.begin(), views.end(),
                            [](const auto& entry) { return entry.first->hasRowsToMeasure(); });
    }));
    for (auto& [view, watched] : views) {
        SCOPED_TRACE(view == popover.list() ? "popup" : "sidebar");
        const auto [measured, laidOut, painted, resets] = look(view, *watched);
        EXPECT_EQ(measured, 1) << "only the new row is measured";
        EXPECT_EQ(resets, 0);
        EXPECT_FALSE(view->rowOf(gone).has_value());
        EXPECT_EQ(view->rowOf(open.back().key), 39);
    }

    // Qt draws what a view asks for on an update request that comes a few milliseconds later, so one turn of
    // the event loop may leave a drawing for the next look. Everything a view has asked for is drawn before
    // each look instead: a layout left pending is done, and the window draws what waits.
    const auto drawWhatWaits = [&] {
        for (auto& [view, watched] : views) {
            view->rowRect(open[0].key);
            QCoreApplication::processEvents();
            drawPendingUpdates(view);
        }
    };

    // What the end of a refresh that changes nothing does for the rows that stay, with nothing else going on:
    // every date here reads in hours or days, so none moves on and no row is drawn. (A date that reads in
    // seconds moves on at a moment the test does not choose, so this is looked at before there is one.)
    drawWhatWaits();
    for (auto& [view, watched] : views) look(view, *watched);
    for (auto& [view, watched] : views) {
        SCOPED_TRACE(view == popover.list() ? "popup" : "sidebar");
        view->updateRowsShowingTime();
        QCoreApplication::processEvents();
        drawPendingUpdates(view);
        const auto [measured, laidOut, painted, resets] = look(view, *watched);
        EXPECT_TRUE(painted.isEmpty()) << "no date moved on; drawn: " << rectsOf(painted);
    }

    // Updated a moment ago, the first row's date reads in seconds: once it has moved on, the end of a refresh
    // that changes nothing draws that row again, and no other.
    open[0].updatedAt = Date::now();
    forge->setOpenPullRequests(source, {open, false});
    refresh();
    reloadViews();
    drawWhatWaits();
    for (auto& [view, watched] : views) look(view, *watched);
    ASSERT_TRUE(test::processEventsUntil([&] {
        return sidebar.view()->rowDelegate()->drawsDifferently(0) &&
               popover.list()->rowDelegate()->drawsDifferently(0);
    })) << "the relative date moves on within the wait";
    for (auto& [view, watched] : views) {
        SCOPED_TRACE(view == popover.list() ? "popup" : "sidebar");
        view->updateRowsShowingTime();
        const QRect first = view->rowRect(open[0].key);
        ASSERT_TRUE(test::processEventsUntil([&] { return watched->painted.intersects(first); }))
            << "the row whose date moved on is drawn again";
        QCoreApplication::processEvents();
        const auto [measured, laidOut, painted, resets] = look(view, *watched);
        EXPECT_EQ(measured, 0);
        EXPECT_EQ(laidOut, 1) << "the row whose date moved on";
        EXPECT_TRUE((painted - QRegion(first)).isEmpty())
            << "the rows whose dates read as before stay; drawn: " << rectsOf(painted);
    }
}

TEST_F(ListWidgetsModelTests, SomeoneElsesAddedPullRequestShowsItsAuthorAndOffersRemoveInsteadOfHide) {
    const PullRequest theirs = makePR(8, [](PullRequest& pr) { pr.author = "bob"; });
    forge->setPullRequest(theirs);
    startWith({makePR(1)});
    model->setAdded({AddedPullRequest{theirs.key, theirs.nodeID, Date::now()}}, true);
    ASSERT_TRUE(settle([&] { return list().isAuthoredByOthers(theirs.key) && !list().isRefreshing(); }));

    // A comment of bob's in a watch's events gives his avatar.
    {
        std::lock_guard lock(harness.engine->mutex);
        PRComment comment;
        comment.id = "c1";
        comment.author = "Bob";
        comment.authorAvatarURL = URL::parse("https://avatars.example.com/bob.png");
        WatchEvent event;
        event.seq = 1;
        event.watchID = "w1";
        event.key = theirs.key;
        event.url = theirs.url;
        event.kind = WatchEventKind::Comment{comment};
        event.at = Date::now();
        event.deliveredAt = Date::now();
        harness.engine->events = {event};
    }
    model->applyWatches({testing::makeWatch("w1", theirs.key)});
    bool reloaded = false;
    model->reloadWatchEvents([&] { reloaded = true; });
    ASSERT_TRUE(settle([&] { return reloaded; }));

    SidebarListWidget sidebar(model);
    sidebar.resize(460, 400);
    sidebar.show();
    PRListView* rows = sidebar.view();
    ASSERT_TRUE(lists(rows, theirs.key));
    const PRRowLayout::InfoItem* author = test::infoItem(rows, theirs.key, InfoKind::author);
    ASSERT_NE(author, nullptr);
    EXPECT_EQ(author->shownText, "by bob");
    const QPoint authorAt = rows->rowContentRect(theirs.key).topLeft() + author->rect.center();
    EXPECT_EQ(test::helpAt(rows, theirs.key, authorAt), "Opened by bob");
    // The avatar has its place; without a loaded picture it shows bob's initial.
    EXPECT_FALSE(author->symbol.isNull());
    EXPECT_EQ(rows->listModel()->avatarURL(*rows->rowOf(theirs.key)),
              URL::parse("https://avatars.example.com/bob.png"));
    EXPECT_EQ(mergeEnabled(rows, theirs.key), std::nullopt);
    EXPECT_TRUE(rows->rowLayout(theirs.key).merge.isNull());
    // Mine has no author label.
    EXPECT_EQ(test::infoItem(rows, makePR(1).key, InfoKind::author), nullptr);

    std::vector<PRKey> removed;
    PRActionState::ActionCompletion finishRemove;
    PRListView::Operations operations;
    operations.remove = [&](const PullRequest& pr, PRActionState::ActionCompletion done) {
        removed.push_back(pr.key);
        finishRemove = std::move(done);
    };
    rows->setOperations(operations);
    EXPECT_EQ(rows->rowLayout(theirs.key).hideText.text, "Remove");
    test::clickRow(rows, theirs.key, Part::hide);
    EXPECT_EQ(removed, std::vector<PRKey>{theirs.key});
    EXPECT_TRUE(list().hidden().empty());
    ASSERT_TRUE(finishRemove);
    finishRemove(std::make_exception_ptr(std::runtime_error("The watch file couldn't be written.")));
    QMessageBox* alert = rows->failureAlert(theirs.key);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "Couldn't remove acme/rocket#8");
    EXPECT_EQ(alert->informativeText(), "The watch file couldn't be written.");
    alert->close();

    std::unique_ptr<QMenu> menu(rows->makeContextMenu(theirs.key));
    QStringList entries;
    for (QAction* action : menu->actions()) entries << (action->isSeparator() ? "—" : action->text());
    EXPECT_EQ(entries, (QStringList{"Open in Browser", "Copy URL", "—", "Remove"}));
}

TEST_F(ListWidgetsModelTests, MergeAsksFirstThenMergesThroughTheModelAndAFailureShowsItsAlert) {
    const PullRequest first = makePR(1), second = makePR(2);
    startWith({first, second});
    SidebarListWidget sidebar(model);
    sidebar.resize(460, 500);
    sidebar.show();

    PRListView* rows = sidebar.view();
    test::clickRow(rows, first.key, Part::merge);
    QMessageBox* question = rows->mergeConfirmation(first.key);
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->isVisible());
    EXPECT_EQ(question->windowModality(), Qt::WindowModal);
    EXPECT_EQ(question->text(), "Merge acme/rocket#1?");
    EXPECT_EQ(question->informativeText(), "Merges “Change number 1” using squash.");
    findWidget<QPushButton>(question, "cancelMerge")->click();
    ASSERT_TRUE(settle([&] { return rows->mergeConfirmation(first.key) == nullptr; }));
    EXPECT_EQ(forge->callCount(Operation::merge), 0u);

    forge->hold(Operation::merge);
    test::clickRow(rows, first.key, Part::merge);
    findWidget<QPushButton>(rows->mergeConfirmation(first.key), "confirmMerge")->click();
    ASSERT_TRUE(settleUntilCalled(Operation::merge, 1));
    EXPECT_TRUE(model->merging().contains(first.key));
    // In progress, the pill can start nothing more.
    EXPECT_EQ(mergeEnabled(rows, first.key), false);
    forge->release(Operation::merge);
    ASSERT_TRUE(settle([&] { return model->merging().empty() && !lists(rows, first.key); }));
    EXPECT_EQ(forge->callCount(Operation::merge), 1u);

    const ForgeError failure = ForgeError::commandFailed("gh: the base branch policy prohibits the merge");
    forge->setFailure(Operation::merge, std::make_exception_ptr(failure));
    const std::shared_ptr<PRActionState> actions = rows->actions(second.key);
    test::clickRow(rows, second.key, Part::merge);
    findWidget<QPushButton>(rows->mergeConfirmation(second.key), "confirmMerge")->click();
    ASSERT_TRUE(settle([&] { return rows->failureAlert(second.key) != nullptr; }));
    QMessageBox* alert = rows->failureAlert(second.key);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->text(), "Couldn't merge acme/rocket#2");
    EXPECT_EQ(alert->informativeText().toStdString(), errorDescription(std::make_exception_ptr(failure)));
    EXPECT_EQ(rows->actions(second.key), actions);
    EXPECT_TRUE(model->merging().empty());
    alert->close();
    EXPECT_FALSE(actions->failure().has_value());
}

TEST_F(ListWidgetsModelTests, AddByURLShowsItsErrorInlineAndSelectsTheAddedPullRequestOnceListed) {
    startWith({makePR(1)});
    SidebarListWidget sidebar(model);
    sidebar.resize(460, 500);
    AddPullRequestButton button(model);
    button.onSelect = [&](const PRKey& key) { sidebar.setSelection(key); };
    sidebar.show();
    button.show();

    {
        std::lock_guard lock(harness.engine->mutex);
        harness.engine->addFailure = "That isn't a pull request URL.";
    }
    AddPullRequestForm* form = button.present();
    auto* field = findWidget<QLineEdit>(form, "addURLField");
    field->setText("nonsense");
    form->submit();
    ASSERT_TRUE(settle([&] { return findWidget(form, "addError")->isVisible(); }));
    EXPECT_EQ(findWidget<QLabel>(form, "addErrorText")->text(), "That isn't a pull request URL.");
    EXPECT_TRUE(button.isPresented());
    EXPECT_EQ(field->text(), "nonsense");
    field->setText("nonsense!");
    EXPECT_FALSE(findWidget(form, "addError")->isVisible());
    EXPECT_FALSE(model->addPullRequestError().has_value());

    const PullRequest added = makePR(9, [](PullRequest& pr) { pr.author = "bob"; });
    forge->setPullRequest(added);
    {
        std::lock_guard lock(harness.engine->mutex);
        harness.engine->addFailure.clear();
        harness.engine->addResult = added;
        harness.engine->addedList = {AddedPullRequest{added.key, added.nodeID, Date::now()}};
    }
    const std::size_t lookups = forge->callCount(Operation::pullRequests);
    forge->hold(Operation::pullRequests);
    field->setText("  https://github.com/acme/rocket/pull/9 ");
    form->submit();
    EXPECT_FALSE(field->isEnabled());
    EXPECT_TRUE(findWidget(form, "addProgress")->isVisible());
    ASSERT_TRUE(settleUntilCalled(Operation::pullRequests, lookups + 1));
    EXPECT_FALSE(sidebar.selection().has_value());
    forge->release(Operation::pullRequests);
    ASSERT_TRUE(settle([&] { return sidebar.selection() == added.key && lists(sidebar.view(), added.key); }));
    EXPECT_TRUE(harness.log->contains("engine.add   https://github.com/acme/rocket/pull/9 "));
    EXPECT_FALSE(button.isPresented());
    EXPECT_TRUE(sidebar.view()->isSelectedRow(*sidebar.view()->rowOf(added.key)));
}

TEST_F(ListWidgetsModelTests, TheSortMenuReordersTheSidebarAndTheDatesItShows) {
    const PullRequest one = makePR(1), two = makePR(2), three = makePR(3);
    startWith({two, three, one});
    SidebarListWidget sidebar(model);
    SidebarSortMenu sort(model);
    sidebar.resize(460, 500);
    sidebar.show();
    EXPECT_EQ(sidebar.keys(), (std::vector<PRKey>{one.key, two.key, three.key}));
    EXPECT_TRUE(qs(sidebar.view()->presentation(one.key).dateHelp.value_or("")).startsWith("Updated "));

    menuAction(sort.menu(), "Date Created")->trigger();
    EXPECT_EQ(model->settings().sidebarSort, PRSortOrder::created);
    reloadViews();
    EXPECT_EQ(sidebar.keys(), (std::vector<PRKey>{three.key, two.key, one.key}));
    EXPECT_TRUE(qs(sidebar.view()->presentation(one.key).dateHelp.value_or("")).startsWith("Opened "));
    EXPECT_EQ(AppModel::loadSettings(model->settingsStore()).settings.sidebarSort, PRSortOrder::created);
    EXPECT_TRUE(menuAction(sort.menu(), "Date Created")->isChecked());
    EXPECT_FALSE(menuAction(sort.menu(), "Last Updated")->isChecked());

    // The popup keeps its own order: last update first.
    TrayPopover popover(model);
    popover.show();
    reloadViews();
    std::vector<int> tops;
    for (const PRKey& key : {one.key, two.key, three.key}) tops.push_back(popover.list()->rowRect(key).top());
    EXPECT_LT(tops[0], tops[1]);
    EXPECT_LT(tops[1], tops[2]);
}

TEST_F(ListWidgetsModelTests, ThePopupFilterEditsTheStoresQueryAndBothListsFollow) {
    const PullRequest one = makePR(1),
                      two = makePR(2, [](PullRequest&pr) { pr.title = "Fix the launch pad"; });
    startWith({one, two});
    SidebarListWidget sidebar(model);
    TrayPopover popover(model);
    sidebar.show();
    popover.show();
    auto* filter = findWidget<QLineEdit>(&popover, "filterField");

    filter->setText("launch");
    emit filter->textEdited("launch");
    EXPECT_EQ(list().query(), "launch");
    reloadViews();
    EXPECT_EQ(findWidget<QLabel>(&popover, "count")->text(), "1");
    EXPECT_FALSE(lists(popover.list(), one.key));
    EXPECT_TRUE(lists(popover.list(), two.key));
    EXPECT_EQ(sidebar.keys(), std::vector<PRKey>{two.key});

    filter->setText("  zebra ");
    emit filter->textEdited("  zebra ");
    reloadViews();
    for (QWidget* view : std::initializer_list<QWidget*>{&sidebar, &popover})
        EXPECT_EQ(findWidget<QLabel>(view, "emptyTitle")->text(), "No matches for “zebra”");

    // The main window's search edits the same query: the popup's field shows it.
    model->store()->setQuery("rocket");
    reloadViews();
    EXPECT_EQ(filter->text(), "rocket");
    EXPECT_EQ(findWidget<QLabel>(&popover, "count")->text(), "2");
    EXPECT_EQ(sidebar.keys().size(), 2u);
}

TEST_F(ListWidgetsModelTests, EachEmptyStateComesFromTheModel) {
    struct Case {
        std::string name;
        bool withSource;
        std::vector<PullRequest> open;
        bool holdRefresh;
        std::function<void(ModelListStore&)> act;
        PRListEmptyStateContent::Kind kind;
        QString title;
        QString action;
    };
    const std::vector<Case> cases = {
        {"no sources",
         false,
         {},
         false,
         {},
         PRListEmptyStateContent::Kind::noSources,
         "No Sources",
         "Open Settings…"},
        {"loading", true, {}, true, {}, PRListEmptyStateContent::Kind::loading, "Loading pull requests…", {}},
        {"nothing open",
         true,
         {},
         false,
         {},
         PRListEmptyStateContent::Kind::noOpenPullRequests,
         "No open pull requests",
         {}},
        {"no matches",
         true,
         {makePR(1)},
         false,
         [](ModelListStore& store) { store.setQuery(" nothing "); },
         PRListEmptyStateContent::Kind::noMatches,
         "No matches for “nothing”",
         {}},
        {"all hidden",
         true,
         {makePR(1)},
         false,
         [](ModelListStore& store) { store.hide(makePR(1).key); },
         PRListEmptyStateContent::Kind::allHidden,
         "All Pull Requests Hidden",
         "Show Hidden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelWithStore fixture;
        fixture.forge->setOpenPullRequests(fixture.source, {c.open, false});
        if (c.holdRefresh) fixture.forge->hold(Operation::openPullRequests);
        fixture.start(c.withSource);
        if (c.holdRefresh) {
            ASSERT_TRUE(fixture.settleUntilCalled(Operation::openPullRequests, 1));
        } else {
            ASSERT_TRUE(
                fixture.settle([&] { return !c.withSource || fixture.list().lastRefreshed().has_value(); }));
        }
        if (c.act) c.act(*fixture.model->store());
        SidebarListWidget sidebar(fixture.model);
        TrayPopover popover(fixture.model);
        sidebar.show();
        popover.show();
        for (QWidget* view : std::initializer_list<QWidget*>{&sidebar, &popover}) {
            EXPECT_TRUE(findWidget(view, "emptyState")->isVisible());
            EXPECT_EQ(findWidget(view, "emptyState")->property("kind").toInt(), static_cast<int>(c.kind));
            EXPECT_EQ(findWidget<QLabel>(view, "emptyTitle")->text(), c.title);
            // The first load shows a busy indicator in place of the symbol.
            const bool loading = c.kind == PRListEmptyStateContent::Kind::loading;
            EXPECT_EQ(findWidget(view, "emptyProgress")->isVisible(), loading);
            EXPECT_EQ(findWidget(view, "emptySymbol")->isVisible(), !loading);
            auto* action = findWidget<QPushButton>(view, "emptyAction");
            EXPECT_EQ(action->isVisible(), !c.action.isEmpty());
            if (!c.action.isEmpty()) EXPECT_EQ(action->text(), c.action);
        }
        if (c.holdRefresh) {
            fixture.forge->release(Operation::openPullRequests);
            ASSERT_TRUE(fixture.settle([&] { return !fixture.list().isRefreshing(); }));
        }
    }
}

TEST_F(ListWidgetsModelTests, OpenSettingsInAnEmptyListOpensTheSettingsWindow) {
    start(false);
    ASSERT_TRUE(settle([&] { return !list().isRefreshing(); }));
    std::vector<WindowRouter::Window> opened;
    WindowRouter::setHandler([&](WindowRouter::Window window) { opened.push_back(window); });
    SidebarListWidget sidebar(model);
    TrayPopover popover(model);
    sidebar.show();
    popover.show();
    findWidget<QPushButton>(&sidebar, "emptyAction")->click();
    findWidget<QPushButton>(&popover, "emptyAction")->click();
    findWidget<QToolButton>(&popover, "openSettings")->click();
    findWidget<QPushButton>(&popover, "openMainWindow")->click();
    EXPECT_EQ(opened, (std::vector{WindowRouter::Window::settings, WindowRouter::Window::settings,
                                   WindowRouter::Window::settings, WindowRouter::Window::main}));
}

TEST_F(ListWidgetsModelTests, BannersShowTheStoresAndTheModelsProblemsAndGoWhenTheyAreSolved) {
    const ForgeError failure = ForgeError::commandFailed("gh: HTTP 502 <Bad Gateway>");
    forge->setFailure(Operation::openPullRequests, std::make_exception_ptr(failure));
    startWith({makePR(1)});
    SidebarListWidget sidebar(model);
    StatusBanners windowBanners(model);
    TrayPopover popover(model);
    sidebar.show();
    windowBanners.show();
    popover.show();
    const QString sourceBanner = "banner:source:" + QString::fromStdString(source.id());
    for (QWidget* view : std::initializer_list<QWidget*>{&windowBanners, &popover}) {
        QWidget* area = view->objectName() == "banners" ? view : findWidget(view, "banners");
        EXPECT_TRUE(area->isVisible());
        QWidget* banner = findWidget(view, sourceBanner);
        ASSERT_NE(banner, nullptr);
        EXPECT_EQ(findWidget<QLabel>(banner, "bannerTitle")->text().toStdString(), source.id());
        EXPECT_EQ(findWidget<QLabel>(banner, "bannerMessage")->text().toStdString(),
                  list().sourceErrors().at(source.id()));
        EXPECT_EQ(findWidget<QLabel>(banner, "bannerMessage")->textFormat(), Qt::PlainText);
    }
    test::saveScreenshot(&windowBanners, "ListWidgetsModelTests.SourceErrorBanner");

    forge->clearFailure(Operation::openPullRequests);
    refresh();
    reloadViews();
    EXPECT_FALSE(windowBanners.isVisible());
    EXPECT_FALSE(findWidget(&popover, "banners")->isVisible());
    EXPECT_TRUE(lists(sidebar.view(), makePR(1).key));
}

TEST_F(ListWidgetsModelTests, AnUnreadableSettingsFileGivesItsBannerFirst) {
    start(true, "{ this is not json");
    ASSERT_TRUE(settle([&] { return !list().isRefreshing(); }));
    ASSERT_TRUE(model->settingsLoadError().has_value());
    SidebarListWidget sidebar(model);
    StatusBanners windowBanners(model);
    TrayPopover popover(model);
    sidebar.show();
    windowBanners.show();
    popover.show();
    for (QWidget* view : std::initializer_list<QWidget*>{&sidebar, &popover})
        EXPECT_EQ(findWidget<QLabel>(view, "emptyTitle")->text(), "No Sources");
    for (QWidget* view : std::initializer_list<QWidget*>{&windowBanners, &popover}) {
        QWidget* area = view->objectName() == "banners" ? view : findWidget(view, "banners");
        auto banners = area->findChildren<QWidget*>(QRegularExpression("^banner:"));
        ASSERT_FALSE(banners.empty());
        EXPECT_EQ(banners.front()->objectName(), "banner:settings");
        EXPECT_EQ(findWidget<QLabel>(banners.front(), "bannerTitle")->text(), "Couldn't read settings");
        EXPECT_TRUE(
            findWidget<QLabel>(banners.front(), "bannerMessage")
                ->text()
                .endsWith(" Tarnwell is using default settings and leaves the file as it is until you "
                          "change a setting."));
    }
}

TEST_F(ListWidgetsModelTests, RefreshInThePopupShowsProgressAndRefreshesTheStore) {
    startWith({makePR(1)});
    TrayPopover popover(model);
    popover.show();
    auto* refreshButton = findWidget<QToolButton>(&popover, "refreshButton");
    EXPECT_TRUE(refreshButton->isEnabled());
    EXPECT_EQ(refreshButton->toolTip(), "Refresh");
    const std::size_t before = forge->callCount(Operation::openPullRequests);

    forge->setOpenPullRequests(source, {{makePR(1), makePR(2)}, false});
    forge->hold(Operation::openPullRequests);
    refreshButton->click();
    ASSERT_TRUE(settleUntilCalled(Operation::openPullRequests, before + 1));
    reloadViews();
    auto* progress = findWidget(&popover, "refreshProgress");
    EXPECT_FALSE(refreshButton->isVisible());
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->toolTip(), "Refreshing…");
    forge->release(Operation::openPullRequests);
    ASSERT_TRUE(settle([&] { return !list().isRefreshing() && lists(popover.list(), makePR(2).key); }));
    reloadViews();
    EXPECT_TRUE(refreshButton->isVisible());
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(forge->callCount(Operation::openPullRequests), before + 1);
    EXPECT_EQ(findWidget<QLabel>(&popover, "count")->text(), "2");
    EXPECT_TRUE(findWidget<QLabel>(&popover, "lastUpdated")->text().startsWith("Updated "));
}

TEST_F(ListWidgetsModelTests, ScreenshotsOfThePopupAndTheSidebarInLightAndDark) {
    std::vector<PullRequest> open = {
        makePR(1),
        makePR(2, [](PullRequest& pr) { pr.isDraft = true, pr.ci = CIStatus::pending; }),
        makePR(3,
               [](PullRequest& pr) {
                   pr.hasConflicts = true;
                   pr.ci = CIStatus::failing;
                   pr.unresolvedThreads = 3;
               }),
        makePR(4,
               [](PullRequest& pr) {
                   pr.review = ReviewDecision::changesRequested;
                   pr.approvals = 1;
                   pr.approvalsRequired = 2;
                   pr.autoMergeEnabled = true;
               }),
    };
    forge->setClosedPullRequests(source, {makePR(6, [](PullRequest& pr) {
                                     pr.state = PRState::merged;
                                     pr.closedAt =
                                         Date::fromUnixSeconds(Date::now().unixSeconds() - 2 * hour);
                                 })});
    startWith(open);
    model->applyWatches({testing::makeWatch("w1", makePR(1).key)});
    model->store()->hide(makePR(4).key);
    model->store()->setShowHidden(true);
    model->setShowRecent(true);
    ASSERT_TRUE(settle([&] { return !list().visibleRecentPullRequests().empty(); }));

    for (const auto& [name, palette] : {std::pair{"Light", QPalette()}, std::pair{"Dark", darkPalette()}}) {
        SidebarListWidget sidebar(model);
        TrayPopover popover(model);
        for (QWidget* view : std::initializer_list<QWidget*>{&sidebar, &popover}) {
            view->setPalette(palette);
            view->setAutoFillBackground(true);
        }
        sidebar.resize(460, 620);
        sidebar.setSelection(makePR(2).key);
        sidebar.show();
        popover.show();
        reloadViews();
        EXPECT_EQ(sidebar.keys().size(), 5u);
        EXPECT_EQ(findWidget<QLabel>(&popover, "count")->text(), "4");
        test::saveScreenshot(&sidebar, std::string("ListWidgetsModelTests.Sidebar") + name);
        test::saveScreenshot(&popover, std::string("ListWidgetsModelTests.Popup") + name);
    }
}

// Runs the event loop long enough for a list view to place its rows after a resize (it waits a tenth of a
// second for the resizing to end).
void settleListLayouts() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    test::processEventsUntil([&] { return std::chrono::steady_clock::now() >= until; });
}

// While a refresh runs the popup shows the busy indicator in the refresh button's place; the popup and its
// list keep their geometry through it, whether the rows fit on the screen or the list is cut to it, so a
// refresh never lays out the popup or a long list again.
TEST_F(ListWidgetsModelTests, ARefreshKeepsThePopupAndItsListWhereTheyAre) {
    std::vector<PullRequest> open;
    for (std::int64_t number = 1; number <= 40; ++number) open.push_back(makePR(number));
    startWith(open);
    TrayPopover popover(model);
    popover.show();
    reloadViews();
    for (const double screenHeight : {600.0, 20000.0}) {
        SCOPED_TRACE(screenHeight);
        popover.setScreenHeight(screenHeight);
        reloadViews();
        const QRect popup = popover.geometry(), rows = popover.list()->geometry();
        const auto expectUnmoved = [&] {
            EXPECT_EQ(popover.height(), popup.height());
            EXPECT_EQ(popover.list()->y(), rows.y());
            EXPECT_EQ(popover.list()->height(), rows.height());
        };
        const std::size_t before = forge->callCount(Operation::openPullRequests);
        forge->hold(Operation::openPullRequests);
        bool done = false;
        model->store()->refresh([&] { done = true; });
        ASSERT_TRUE(settleUntilCalled(Operation::openPullRequests, before + 1));
        reloadViews();
        ASSERT_TRUE(findWidget(&popover, "refreshProgress")->isVisible());
        expectUnmoved();
        forge->release(Operation::openPullRequests);
        ASSERT_TRUE(settle([&] { return done; }));
        reloadViews();
        ASSERT_TRUE(findWidget(&popover, "refreshButton")->isVisible());
        expectUnmoved();
    }
}

// A refresh that changes one row's title, and not its height, places no row anew: neither list asks every
// row for its size again, during the refresh or once it has ended.
TEST_F(ListWidgetsModelTests, RowsThatChangeOffScreenAreMeasuredOnLaterTurns) {
    std::vector<PullRequest> open;
    for (std::int64_t number = 1; number <= 40; ++number) open.push_back(makePR(number));
    startWith(open);
    const auto shown = showLists();
    const std::vector<PRListView*> views = {shown->sidebar.view(), shown->popover.list()};
    std::vector<int> measured, heights;
    for (PRListView* view : views) {
        view->contentHeight();
        measured.push_back(view->rowDelegate()->heightsMeasured());
        heights.push_back(view->rowRect(open[35].key).height());
        ASSERT_FALSE(view->viewport()->rect().intersects(view->rowRect(open[35].key)));
    }

    // Far below the rows on screen, a title grows to two lines: the refresh measures nothing of it at once,
    // and a later turn measures it and places the rows anew.
    open[35].title =
        "A title that a refresh made long enough to take a second line in the main window's list "
        "and in the popup's narrower one as well";
    forge->setOpenPullRequests(source, {open, false});
    refresh();
    reloadViews();
    for (std::size_t i = 0; i < views.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "sidebar" : "popup");
        EXPECT_TRUE(views[i]->hasRowsToMeasure());
        EXPECT_EQ(views[i]->rowDelegate()->heightsMeasured(), measured[i]) << "the row was measured at once";
    }
    ASSERT_TRUE(test::processEventsUntil([&] {
        return std::none_of(views.begin(), views.end(),
                            [](PRListView* view) { return view->hasRowsToMeasure(); });
    }));
    for (std::size_t i = 0; i < views.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "sidebar" : "popup");
        EXPECT_EQ(views[i]->rowDelegate()->heightsMeasured(), measured[i] + 1);
        EXPECT_GT(views[i]->rowRect(open[35].key).height(), heights[i]);
        EXPECT_EQ(views[i]->rowLayout(open[35].key).titleLines.size(), 2u);
    }
}

// Whether the rows of `view` from `first` to `last` lie one right under the other. A row is drawn as tall as
// it measures, at the place the view gave it: a row placed at an estimate that was wrong overlaps the next
// one, or leaves a gap.
::testing::AssertionResult placedOneUnderTheOther(PRListView* view, int first, int last) {
    PRListModel* rows = view->listModel();
    for (int row = std::max(first, 0) + 1; row <= std::min(last, rows->rowCount() - 1); ++row) {
        const QRect above = view->visualRect(rows->index(row - 1));
        const QRect rect = view->visualRect(rows->index(row));
        if (rect.top() != above.bottom() + 1)
            return ::testing::AssertionFailure() << "row " << row << " starts at " << rect.top()
                                                 << ", the one above ends at " << above.bottom();
    }
    return ::testing::AssertionSuccess();
}

// A long first listing measures the rows on screen and a screen below, places the others at an estimate,
// and measures them on later turns from the top: no title below the screen is shaped while the rows are
// listed. Rows scrolled to before they are measured are measured and placed before they show.
TEST_F(ListWidgetsModelTests, ALongFirstListingMeasuresTheRowsOnScreenAndTheRestOnLaterTurns) {
    std::vector<PullRequest> open;
    for (std::int64_t number = 1; number <= 3000; ++number) {
        open.push_back(makePR(number, [&](PullRequest& pr) {
            // Every seventh title takes two lines in either list, so that an estimate of one line is wrong.
            if (number % 7 == 0)
                pr.title +=
                    " has a title long enough to take a second line in the main window's list and in "
                    "the popup's narrower one as well";
        }));
    }
    startWith(open);
    const auto shown = showLists();
    const std::vector<PRListView*> views = {shown->sidebar.view(), shown->popover.list()};
    for (PRListView* view : views) {
        SCOPED_TRACE(view == views[0] ? "sidebar" : "popup");
        ASSERT_GT(view->listModel()->rowCount(), 0);
        view->rowRect(open[0].key);  // the layout the first slice asked for
        // The rows on screen and a screen below, and what a turn or two of measuring took since: far fewer
        // than the rows listed.
        EXPECT_GE(view->listModel()->rowCount(), 1000);
        EXPECT_LT(view->rowDelegate()->heightsMeasured(), 300) << "rows below the screen were measured";
        EXPECT_TRUE(view->hasRowsToMeasure());
    }

    // Scrolled to the end before the rows there are measured: the rows that show are measured and placed.
    ASSERT_TRUE(test::processEventsUntil([&] {
        return std::none_of(views.begin(), views.end(),
                            [](PRListView* view) { return view->listModel()->hasPendingRows(); });
    }));
    PRListView* sidebar = views[0];
    ASSERT_TRUE(sidebar->hasRowsToMeasure());
    sidebar->verticalScrollBar()->setValue(sidebar->verticalScrollBar()->maximum());
    const QModelIndex top = sidebar->indexAt(QPoint(1, 0));
    ASSERT_TRUE(top.isValid());
    EXPECT_TRUE(placedOneUnderTheOther(sidebar, top.row(), sidebar->listModel()->rowCount() - 1));
    EXPECT_TRUE(sidebar->viewport()->rect().contains(sidebar->rowRect(open.back().key)))
        << "the list scrolled to its end no longer shows its last row";

    // Every row is measured in the end, and placed at its height.
    ASSERT_TRUE(test::processEventsUntil([&] {
        return std::none_of(views.begin(), views.end(),
                            [](PRListView* view) { return view->hasRowsToMeasure(); });
    }));
    for (PRListView* view : views) {
        SCOPED_TRACE(view == views[0] ? "sidebar" : "popup");
        view->rowRect(open[0].key);
        EXPECT_GE(view->rowDelegate()->heightsMeasured(), 3000);
        EXPECT_TRUE(placedOneUnderTheOther(view, 0, view->listModel()->rowCount() - 1));
    }
}

// A long listing handed over again from the same state of the store, with the same records in the same
// places, still takes a configuration that changed behind the same address (an owner's configuration is
// often a local of its reload): the rows listed show the new one, not the one they were listed with.
TEST_F(ListWidgetsModelTests, ALongListingTakesAConfigurationThatChangedBetweenItsSlices) {
    std::vector<PullRequest> open;
    for (std::int64_t number = 1; number <= 2500; ++number) open.push_back(makePR(number));
    startWith(open);
    PRListModel rows(model);
    RowConfiguration configuration = RowConfiguration::sidebar(PRSortOrder::updated);
    const auto handOver = [&] {
        std::vector<PRListRecord> records;
        for (const PullRequest& pr : list().pullRequests()) records.push_back({&pr, &configuration, nullptr});
        rows.setRecords(records, list().revision());
    };
    handOver();
    ASSERT_TRUE(rows.hasPendingRows());
    ASSERT_EQ(rows.rowCount(), static_cast<int>(PRListModel::rowsPerTurn));
    handOver();
    ASSERT_EQ(rows.rowCount(), static_cast<int>(2 * PRListModel::rowsPerTurn));

    configuration = RowConfiguration::sidebar(PRSortOrder::created);
    while (rows.hasPendingRows()) handOver();
    ASSERT_EQ(rows.rowCount(), 2500);
    for (int row = 0; row < rows.rowCount(); ++row) {
        ASSERT_TRUE(rows.entry(row).configuration == configuration) << "row " << row << " kept the old one";
        ASSERT_EQ(rows.entry(row).pr.key, open[static_cast<std::size_t>(row)].key);
    }
}

// A row placed at an estimate and then measured by something that asked for its rectangle (scrolling to it
// does) has the rows placed again: the slice that measures rows later finds it measured and would not.
TEST_F(ListWidgetsModelTests, ARowMeasuredOutsideThePlacingOfRowsHasTheRowsPlacedAgain) {
    std::vector<PullRequest> open;
    const std::string longTitle =
        " has a title long enough to take a second line in the main window's list and in the popup's "
        "narrower one as well";
    for (std::int64_t number = 1; number <= 200; ++number)
        open.push_back(makePR(number, [&](PullRequest& pr) { pr.title += longTitle; }));
    startWith(open);
    SidebarListWidget sidebar(model);
    sidebar.resize(460, 500);
    sidebar.show();
    reloadViews();
    PRListView* view = sidebar.view();
    ASSERT_TRUE(test::processEventsUntil([&] { return !view->hasRowsToMeasure(); }));

    // Far below the screen, a title shrinks to one line; the rows are placed before that row is measured,
    // at the height it had, and then something asks for its rectangle.
    open[150].title = "Short";
    forge->setOpenPullRequests(source, {open, false});
    refresh();
    reloadViews();
    const int row = *view->rowOf(open[150].key);
    view->doItemsLayout();
    ASSERT_TRUE(view->rowDelegate()->isEstimated(row));
    const int measured = view->rowRect(open[150].key).height();
    ASSERT_TRUE(test::processEventsUntil([&] { return !view->hasRowsToMeasure(); }));
    view->rowRect(open[0].key);  // a layout left pending is done
    EXPECT_EQ(view->rowRect(open[150].key).height(), measured);
    EXPECT_TRUE(placedOneUnderTheOther(view, row - 2, row + 2));
}

TEST_F(ListWidgetsModelTests, ARefreshThatChangesOneRowPlacesNoOtherRow) {
    std::vector<PullRequest> open;
    for (std::int64_t number = 1; number <= 40; ++number) open.push_back(makePR(number));
    startWith(open);
    SidebarListWidget sidebar(model);
    TrayPopover popover(model);
    sidebar.resize(460, 500);
    sidebar.show();
    popover.show();
    reloadViews();
    settleListLayouts();
    const std::vector<PRListView*> views = {sidebar.view(), popover.list()};
    std::vector<int> placed;
    std::vector<std::uint64_t> compared;
    for (PRListView* view : views) {
        placed.push_back(view->itemsLayouts());
        compared.push_back(view->listModel()->rowsCompared());
    }

    open[1].title = "Change number two";
    forge->setOpenPullRequests(source, {open, false});
    refresh();
    reloadViews();
    settleListLayouts();
    for (std::size_t i = 0; i < views.size(); ++i) {
        SCOPED_TRACE(views[i] == popover.list() ? "popup" : "sidebar");
        EXPECT_EQ(views[i]->rowLayout(open[1].key).titleLines.front().text, "Change number two");
        EXPECT_EQ(views[i]->itemsLayouts(), placed[i]) << "the rows were placed anew";
        EXPECT_EQ(views[i]->listModel()->rowsCompared() - compared[i], 1u) << "rows that did not change were "
                                                                              "compared";
    }

    // A change in place that takes a row out of the filter, or moves it in the order the rows follow, is not
    // one a row can take where it stands.
    model->store()->setQuery("number");
    reloadViews();
    open[2].title = "Renamed to something else";
    forge->setOpenPullRequests(source, {open, false});
    refresh();
    reloadViews();
    for (PRListView* view : views) {
        SCOPED_TRACE(view == popover.list() ? "popup" : "sidebar");
        EXPECT_FALSE(view->rowOf(open[2].key)) << "the row that no longer matches stays";
        EXPECT_EQ(view->listModel()->rowCount(), 39);
    }
    model->store()->setQuery("");
    model->updateSettings([](AppSettings& settings) { settings.sidebarSort = PRSortOrder::created; });
    reloadViews();
    // Opened last of all: first in the sidebar, where the pull requests stay in the same order by update.
    open[30].createdAt = Date::fromUnixSeconds(open[39].createdAt.unixSeconds() + hour);
    forge->setOpenPullRequests(source, {open, false});
    refresh();
    reloadViews();
    EXPECT_EQ(sidebar.keys().front(), open[30].key);
    EXPECT_EQ(sidebar.view()->rowOf(open[30].key), 0);
}

}  // namespace
}  // namespace tarnwell::ui
