// The list widgets driven by a real app model: the model runs over fakes, but its list store is the real
// one, fed by an in-memory forge, so every row, empty state and banner comes from what the store holds.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <fstream>

#include "AppModelTestSupport.h"
#include "Tarnwell/UI/Common/AvatarWidget.h"
#include "Tarnwell/UI/Common/StatusBanners.h"
#include "Tarnwell/UI/Lists/AddPullRequestButton.h"
#include "Tarnwell/UI/Lists/PRRowWidget.h"
#include "Tarnwell/UI/Lists/SidebarListWidget.h"
#include "Tarnwell/UI/Lists/SidebarSortMenu.h"
#include "Tarnwell/UI/Shell/TrayPopover.h"
#include "Tarnwell/UI/Shell/WindowRouter.h"
#include "TarnwellCore/Forge/ForgeError.h"
#include "TarnwellCore/ListStore/PRListStore.h"
#include "TarnwellCore/Support/ErrorDescription.h"
#include "tests/Tarnwell/UI/support/UITest.h"
#include "tests/support/FakeForgeClient.h"

namespace tarnwell::ui {
namespace {

using test::findWidget;
using Operation = FakeForgeClient::Operation;

constexpr std::int64_t hour = 3600;

// A pull request of acme/rocket: the higher the number, the longer ago it was updated and the more
// recently it was opened, so the two sort orders disagree.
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

// The symbols of a row's status icons, in their order.
QStringList statusSymbols(QWidget* row) {
    QStringList symbols;
    for (QWidget* icon : row->findChildren<QWidget*>(QRegularExpression("^statusIcon:")))
        symbols << icon->objectName().mid(QStringLiteral("statusIcon:").size());
    return symbols;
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

    PRListStore& list() const { return *model->store()->listStore(); }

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
        // The engine holds the watch too: the model's mirror of the engine reads it on its own thread and
        // would otherwise put back an empty watch list after the one applied here.
        harness.engine->watchList = {testing::makeWatch("w5", watchedKey)};
    }
    model->applyWatches({testing::makeWatch("w5", watchedKey)});
    bool reloaded = false;
    model->reloadWatchEvents([&] { reloaded = true; });
    model->setShowRecent(true);
    ASSERT_TRUE(settle([&] { return reloaded && list().visibleRecentPullRequests().size() == 2; }));

    SidebarListWidget sidebar(model);
    TrayPopover popover(model);
    sidebar.resize(460, 700);
    sidebar.show();
    popover.show();
    reloadViews();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PRRowWidget* row = sidebar.row(c.pr.key);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(findWidget(row, "stateIcon")->property("symbol").toString(), c.stateSymbol);
        EXPECT_EQ(statusSymbols(row), c.statusIcons);
        auto* badge = findWidget<QLabel>(row, "finalStateBadge");
        EXPECT_EQ(badge->isVisible(), !c.finalBadge.isEmpty());
        if (!c.finalBadge.isEmpty())
            EXPECT_TRUE(badge->text().startsWith(c.finalBadge + " ")) << badge->text().toStdString();
        const bool isOpen = c.pr.state == PRState::open;
        EXPECT_EQ(findWidget(row, "actionColumn")->isVisible(), isOpen);
        if (isOpen) EXPECT_EQ(findWidget<QPushButton>(row, "mergeButton")->isEnabled(), c.mergeEnabled);
        // The popup lists the open ones only, with the same drawing.
        PRRowWidget* popoverRow = popover.row(c.pr.key);
        EXPECT_EQ(popoverRow != nullptr, isOpen);
        if (popoverRow) EXPECT_EQ(statusSymbols(popoverRow), c.statusIcons);
    }
    PRRowWidget* changes = sidebar.row(makePR(4).key);
    EXPECT_EQ(findWidget<QLabel>(findWidget(changes, "statusIcon:checkmark.seal"), "count")->text(), "1/2");
    EXPECT_EQ(findWidget<QLabel>(findWidget(sidebar.row(watchedKey), "statusIcon:binoculars.fill"), "count")
                  ->text(),
              "1");
    EXPECT_EQ(findWidget(sidebar.row(watchedKey), "statusIcon:binoculars.fill")->toolTip(),
              "1 event waiting for an agent session");
    EXPECT_TRUE(findWidget<QLabel>(&sidebar, "recentHeader")->isVisible());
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

    findWidget<QToolButton>(sidebar.row(first.key), "hideButton")->click();
    EXPECT_TRUE(list().hidden().contains(first.key));
    reloadViews();
    EXPECT_EQ(sidebar.keys(), std::vector<PRKey>{second.key});
    EXPECT_EQ(popover.row(first.key), nullptr);
    EXPECT_EQ(findWidget<QLabel>(&popover, "count")->text(), "1");

    // The popup's context menu hides the other: everything is hidden now.
    std::unique_ptr<QMenu> menu(popover.row(second.key)->makeContextMenu());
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
    PRRowWidget* dimmed = sidebar.row(first.key);
    EXPECT_DOUBLE_EQ(dimmed->property("rowOpacity").toDouble(), 0.6);
    auto* unhide = findWidget<QToolButton>(dimmed, "hideButton");
    EXPECT_EQ(unhide->text(), "Unhide");
    EXPECT_DOUBLE_EQ(unhide->property("opacity").toDouble(), 1);
    EXPECT_NE(popover.row(first.key), nullptr);

    unhide->click();
    EXPECT_EQ(list().hidden(), std::set<PRKey>{second.key});
    reloadViews();
    EXPECT_DOUBLE_EQ(sidebar.row(first.key)->property("rowOpacity").toDouble(), 1);
    EXPECT_EQ(findWidget<QToolButton>(sidebar.row(first.key), "hideButton")->text(), "Hide");
}

TEST_F(ListWidgetsModelTests, ARefreshRedrawsOnlyTheRowsWhoseContentChanged) {
    const PullRequest first = makePR(1), second = makePR(2), third = makePR(3);
    startWith({first, second, third});
    SidebarListWidget sidebar(model);
    TrayPopover popover(model);
    sidebar.resize(460, 500);
    sidebar.show();
    popover.show();
    reloadViews();

    // Each row of both lists with the number of times it has drawn itself.
    std::map<std::pair<std::string, std::int64_t>, int> drawn;
    auto redrawn = [&] {
        std::set<std::pair<std::string, std::int64_t>> changed;
        for (const auto& [name, rowOf] :
             std::vector<std::pair<std::string, std::function<PRRowWidget*(const PRKey&)>>>{
                 {"sidebar", [&](const PRKey& key) { return sidebar.row(key); }},
                 {"popup", [&](const PRKey& key) { return popover.row(key); }}}) {
            for (const PullRequest& pr : {first, second, third}) {
                PRRowWidget* row = rowOf(pr.key);
                if (!row) continue;
                int& count = drawn[{name, pr.key.number}];
                if (row->renderCount() != count) changed.insert({name, pr.key.number});
                count = row->renderCount();
            }
        }
        return changed;
    };
    using Drawn = std::set<std::pair<std::string, std::int64_t>>;
    EXPECT_EQ(redrawn().size(), 6u);

    refresh();
    reloadViews();
    EXPECT_EQ(redrawn(), Drawn{}) << "an unchanged list redraws nothing";

    PullRequest renamed = second;
    renamed.title = "A better title";
    forge->setOpenPullRequests(source, {{first, renamed, third}, false});
    refresh();
    reloadViews();
    EXPECT_EQ(redrawn(), (Drawn{{"sidebar", 2}, {"popup", 2}}));
    EXPECT_EQ(findWidget<QLabel>(sidebar.row(second.key), "title")->text(), "A better title");
    EXPECT_EQ(findWidget<QLabel>(popover.row(second.key), "title")->text(), "A better title");

    // What the store knows beside the pull request (here: it is watched) redraws that row alone.
    list().setWatched({third.key});
    reloadViews();
    EXPECT_EQ(redrawn(), (Drawn{{"sidebar", 3}, {"popup", 3}}));
    EXPECT_EQ(statusSymbols(sidebar.row(third.key)), QStringList{"binoculars.fill"});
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
    PRRowWidget* row = sidebar.row(theirs.key);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(findWidget<QLabel>(row, "authorText")->text(), "by bob");
    EXPECT_EQ(findWidget(row, "authorLabel")->toolTip(), "Opened by bob");
    auto* avatar = findWidget<AvatarWidget>(row, "authorAvatar");
    ASSERT_NE(avatar, nullptr);
    EXPECT_EQ(avatar->initial(), "B");
    EXPECT_FALSE(findWidget(row, "mergeButton")->isVisible());
    // Mine has no author label.
    EXPECT_FALSE(findWidget(sidebar.row(makePR(1).key), "authorLabel")->isVisible());

    std::vector<PRKey> removed;
    PRActionState::ActionCompletion finishRemove;
    PRRowWidget::Operations operations;
    operations.remove = [&](const PullRequest& pr, PRActionState::ActionCompletion done) {
        removed.push_back(pr.key);
        finishRemove = std::move(done);
    };
    row->setOperations(operations);
    auto* remove = findWidget<QToolButton>(row, "hideButton");
    EXPECT_EQ(remove->text(), "Remove");
    remove->click();
    EXPECT_EQ(removed, std::vector<PRKey>{theirs.key});
    EXPECT_TRUE(list().hidden().empty());
    ASSERT_TRUE(finishRemove);
    finishRemove(std::make_exception_ptr(std::runtime_error("The watch file couldn't be written.")));
    auto* alert = row->findChild<QMessageBox*>("actionFailure");
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "Couldn't remove acme/rocket#8");
    EXPECT_EQ(alert->informativeText(), "The watch file couldn't be written.");
    alert->close();

    std::unique_ptr<QMenu> menu(row->makeContextMenu());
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

    PRRowWidget* row = sidebar.row(first.key);
    findWidget<QPushButton>(row, "mergeButton")->click();
    QMessageBox* question = row->mergeConfirmation();
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->isVisible());
    EXPECT_EQ(question->windowModality(), Qt::WindowModal);
    EXPECT_EQ(question->text(), "Merge acme/rocket#1?");
    EXPECT_EQ(question->informativeText(), "Merges “Change number 1” using squash.");
    findWidget<QPushButton>(question, "cancelMerge")->click();
    ASSERT_TRUE(settle([&] { return row->mergeConfirmation() == nullptr; }));
    EXPECT_EQ(forge->callCount(Operation::merge), 0u);

    forge->hold(Operation::merge);
    findWidget<QPushButton>(row, "mergeButton")->click();
    findWidget<QPushButton>(row->mergeConfirmation(), "confirmMerge")->click();
    ASSERT_TRUE(settleUntilCalled(Operation::merge, 1));
    EXPECT_TRUE(model->merging().contains(first.key));
    EXPECT_TRUE(findWidget(row, "mergeButton")->property("inProgress").toBool());
    forge->release(Operation::merge);
    ASSERT_TRUE(settle([&] { return model->merging().empty() && sidebar.row(first.key) == nullptr; }));
    EXPECT_EQ(forge->callCount(Operation::merge), 1u);

    const ForgeError failure = ForgeError::commandFailed("gh: the base branch policy prohibits the merge");
    forge->setFailure(Operation::merge, std::make_exception_ptr(failure));
    row = sidebar.row(second.key);
    findWidget<QPushButton>(row, "mergeButton")->click();
    findWidget<QPushButton>(row->mergeConfirmation(), "confirmMerge")->click();
    ASSERT_TRUE(settle([&] { return row->findChild<QMessageBox*>("actionFailure") != nullptr; }));
    auto* alert = row->findChild<QMessageBox*>("actionFailure");
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->text(), "Couldn't merge acme/rocket#2");
    EXPECT_EQ(alert->informativeText().toStdString(), errorDescription(std::make_exception_ptr(failure)));
    EXPECT_EQ(sidebar.row(second.key), row);
    EXPECT_TRUE(model->merging().empty());
    alert->close();
    EXPECT_FALSE(row->actions()->failure().has_value());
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
    ASSERT_TRUE(
        settle([&] { return sidebar.selection() == added.key && sidebar.row(added.key) != nullptr; }));
    EXPECT_TRUE(harness.log->contains("engine.add   https://github.com/acme/rocket/pull/9 "));
    EXPECT_FALSE(button.isPresented());
    EXPECT_TRUE(sidebar.row(added.key)->property("selected").toBool());
}

TEST_F(ListWidgetsModelTests, TheSortMenuReordersTheSidebarAndTheDatesItShows) {
    const PullRequest one = makePR(1), two = makePR(2), three = makePR(3);
    startWith({two, three, one});
    SidebarListWidget sidebar(model);
    SidebarSortMenu sort(model);
    sidebar.resize(460, 500);
    sidebar.show();
    EXPECT_EQ(sidebar.keys(), (std::vector<PRKey>{one.key, two.key, three.key}));
    EXPECT_TRUE(findWidget<QLabel>(sidebar.row(one.key), "dateText")->toolTip().startsWith("Updated "));

    menuAction(sort.menu(), "Date Created")->trigger();
    EXPECT_EQ(model->settings().sidebarSort, PRSortOrder::created);
    reloadViews();
    EXPECT_EQ(sidebar.keys(), (std::vector<PRKey>{three.key, two.key, one.key}));
    EXPECT_TRUE(findWidget<QLabel>(sidebar.row(one.key), "dateText")->toolTip().startsWith("Opened "));
    EXPECT_EQ(AppModel::loadSettings(model->settingsStore()).settings.sidebarSort, PRSortOrder::created);
    EXPECT_TRUE(menuAction(sort.menu(), "Date Created")->isChecked());
    EXPECT_FALSE(menuAction(sort.menu(), "Last Updated")->isChecked());

    // The popup keeps its own order: last update first.
    TrayPopover popover(model);
    popover.show();
    std::vector<PRRowWidget*> rows;
    reloadViews();
    for (const PRKey& key : {one.key, two.key, three.key}) rows.push_back(popover.row(key));
    EXPECT_LT(rows[0]->y(), rows[1]->y());
    EXPECT_LT(rows[1]->y(), rows[2]->y());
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
    EXPECT_EQ(popover.row(one.key), nullptr);
    EXPECT_NE(popover.row(two.key), nullptr);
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
    EXPECT_NE(sidebar.row(makePR(1).key), nullptr);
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
    ASSERT_TRUE(settle([&] { return !list().isRefreshing() && popover.row(makePR(2).key) != nullptr; }));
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

}  // namespace
}  // namespace tarnwell::ui
