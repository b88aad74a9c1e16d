/*
 * Tests the detail pane of a pull request as a whole: which sections and buttons it shows, how it
 * resends watch events, and how it asks for and reports actions. Most tests fill a fake engine
 * through configureEngine, make the model, wait with runUntil() until the model has loaded the
 * events, and then build the view and read its widgets by object name. The engine has to be
 * configured before makeModel(), and the wait has to come before checks that rely on loaded
 * events. One test swaps the fakes for the production engine, handler and socket server.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <mutex>
#include <stdexcept>

#include "Tarnwell/UI/Detail/DetailActionRow.h"
#include "Tarnwell/UI/Detail/PRActionButtons.h"
#include "Tarnwell/UI/Detail/PRActionDialogs.h"
#include "Tarnwell/UI/Detail/PRDetailView.h"
#include "Tarnwell/UI/Detail/StatusTile.h"
#include "Tarnwell/UI/Detail/StatusTiles.h"
#include "Tarnwell/UI/Detail/WatchEventRow.h"
#include "Tarnwell/UI/Detail/WatchEventsList.h"
#include "TarnwellCore/IPC/IPCClient.h"
#include "TarnwellCore/JSON/JSONFileStore.h"
#include "TarnwellCore/Watch/WatchStoreState.h"
#include "tests/Tarnwell/AppModel/AppModelTestSupport.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

using Harness = tarnwell::testing::AppModelHarness;
using tarnwell::testing::FakeWatchEngine;
using test::findWidget;

// Shared by makePR() and event(), so that the pull request on show and the watch events belong
// together.
const PRKey key(Forge::github, "github.com", "acme/rocket", 42);

// The baseline that the expected texts rest on: one approval reads "1 approval", and auto-merge
// allowed but not on reads "Allowed, not enabled". Tests change single fields of it.
PullRequest makePR() {
    PullRequest pr;
    pr.key = key;
    pr.nodeID = "N42";
    pr.title = "Teach the engine to idle";
    pr.url = *URL::parse("https://github.com/acme/rocket/pull/42");
    pr.author = "alice";
    pr.ci = CIStatus::passing;
    pr.review = ReviewDecision::approved;
    pr.approvals = 1;
    pr.autoMergeAllowed = true;
    pr.defaultMergeMethod = MergeMethod::squash;
    pr.updatedAt = Date::fromUnixSeconds(Date::now().unixSeconds() - 3 * 3600);
    pr.createdAt = Date::fromUnixSeconds(Date::now().unixSeconds() - 30 * 86400);
    return pr;
}

// An event without deliveredAt is a waiting one. The times rise with seq, one second for each
// number: seq 1 lies 599 seconds in the past, seq 12 lies 588. Delivery is put 60 seconds ago,
// which is later than at for the small numbers used here.
WatchEvent event(std::int64_t seq, const std::string& watchID, WatchEventKind kind, bool delivered) {
    WatchEvent value;
    value.seq = seq;
    value.watchID = watchID;
    value.key = key;
    value.kind = std::move(kind);
    value.at = Date::fromUnixSeconds(Date::now().unixSeconds() - 600 + static_cast<double>(seq));
    if (delivered) value.deliveredAt = Date::fromUnixSeconds(Date::now().unixSeconds() - 60);
    return value;
}

// The author and avatar are parameters because the pane can take a pull request author's picture
// from a comment. The text has two lines.
WatchEvent comment(std::int64_t seq, const std::string& watchID, const std::string& author,
                   std::optional<URL> avatar, bool delivered) {
    PRComment body;
    body.id = "c" + std::to_string(seq);
    body.author = author;
    body.body = "Could the idle loop back off?\nIt spins at 100 % now.";
    body.authorAvatarURL = std::move(avatar);
    return event(seq, watchID, WatchEventKind::Comment{body}, delivered);
}

// The ID is made from the pull request's number, 42 giving "w-42", and events have to name that
// same ID. Title and URL are fixed, whatever key is passed.
Watch watchOf(const PRKey& of, std::vector<WatchCommand> commands = {}, std::string notes = {}) {
    Watch watch = tarnwell::testing::makeWatch("w-" + std::to_string(of.number), of, WatchState::active,
                                               std::move(notes));
    watch.createdAt = Date::fromUnixSeconds(Date::now().unixSeconds() - 7200);
    watch.title = "Teach the engine to idle";
    watch.url = *URL::parse("https://github.com/acme/rocket/pull/42");
    watch.commands = std::move(commands);
    return watch;
}

WatchCommand serveCommand() {
    WatchCommand command;
    command.id = "serve";
    command.label = "Serve the docs";
    command.run = "npm run docs";
    command.workingDirectory = "/home/me/rocket";
    return command;
}

QString text(QWidget* root, const QString& name) {
    return findWidget<QLabel>(root, name)->text();
}

// The names of the action buttons in the header's row, in order.
QStringList actionButtons(PRDetailView& view) {
    QStringList names;
    auto* row = findWidget(&view, "actionRow");
    for (auto* button : row->findChildren<PRActionButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (!button->isHidden()) names << button->objectName();
    return names;
}

class PRDetailViewTests : public test::UITest {};

TEST_F(PRDetailViewTests, WithoutAWatchTheFormHasHeaderDetailsAndNoNotes) {
    Harness harness;
    auto model = harness.makeModel();
    PRDetailView view(model, makePR());
    view.resize(640, 700);
    view.show();

    EXPECT_EQ(view.windowTitle(), "acme/rocket#42");
    EXPECT_EQ(text(&view, "reference"), "acme/rocket#42");
    EXPECT_EQ(text(&view, "title"), "Teach the engine to idle");
    EXPECT_EQ(findWidget(&view, "title")->toolTip(), "Open in browser");
    EXPECT_TRUE(text(&view, "authorText").startsWith(QString::fromUtf8("Opened by alice · updated ")));
    EXPECT_FALSE(findWidget(&view, "authorText")->toolTip().isEmpty());
    // isVisibleTo() tells whether the widget would show along with the view, so a part scrolled
    // out of sight still counts as visible.
    EXPECT_FALSE(findWidget(&view, "finalStateBadge")->isVisibleTo(&view));
    EXPECT_EQ(findWidget(&view, "ownerAvatar")->toolTip(), "GitHub · acme");
    EXPECT_EQ(actionButtons(view), (QStringList{"mergeButton", "autoMergeButton", "hideOrRemoveButton"}));
    EXPECT_EQ(findWidget<PRActionButton>(&view, "hideOrRemoveButton")->content().title, "Hide");

    EXPECT_FALSE(findWidget(&view, "agentWatchSection")->isVisibleTo(&view));
    EXPECT_FALSE(findWidget(&view, "commandsSection")->isVisibleTo(&view));
    EXPECT_TRUE(findWidget(&view, "noNotes")->isVisibleTo(&view));
    EXPECT_EQ(text(&view, "noNotes"), "No notes");
    EXPECT_FALSE(findWidget(&view, "notes")->isVisibleTo(&view));

    // The detail rows are read after opening the disclosure, which starts collapsed.
    view.toggleDetails();
    EXPECT_EQ(text(&view, "detail:Draft"), "No");
    EXPECT_EQ(text(&view, "detail:Approvals"), "1 approval");
    EXPECT_EQ(text(&view, "detail:Auto-merge"), "Allowed, not enabled");
    EXPECT_EQ(text(&view, "detail:Default merge method"), "Squash");
    // Without a watch these rows must not exist at all, hidden ones included; findChild() returns
    // null for a name it cannot find.
    EXPECT_EQ(view.findChild<QLabel*>("detail:Watch ID"), nullptr);
    EXPECT_EQ(view.findChild<QLabel*>("detail:Watching since"), nullptr);

    // Hide acts on the list store.
    findWidget<PRActionButton>(&view, "hideOrRemoveButton")->button()->click();
    EXPECT_TRUE(harness.store().hidden_.contains(key));
    // The title follows the store's hidden set without a new setPullRequest().
    EXPECT_EQ(findWidget<PRActionButton>(&view, "hideOrRemoveButton")->content().title, "Unhide");
}

TEST_F(PRDetailViewTests, AWatchWithoutCommandsShowsItsEventsButNoCommands) {
    Harness harness;
    harness.configureEngine = [](FakeWatchEngine& engine) {
        engine.watchList = {watchOf(key, {}, " \n\t ")};
        engine.events = {event(1, "w-42", WatchEventKind::Conflicts{}, true)};
    };
    auto model = harness.makeModel();
    // The model loads the events after makeModel() has returned, so the view is built once they
    // are there.
    harness.runUntil([&] { return model->watchEvents().contains(key); });
    PRDetailView view(model, makePR());
    view.resize(640, 700);
    view.show();

    EXPECT_TRUE(findWidget(&view, "agentWatchSection")->isVisibleTo(&view));
    EXPECT_FALSE(findWidget(&view, "commandsSection")->isVisibleTo(&view));
    EXPECT_EQ(findWidget<QLabel>(&view, "watchState")->text(), "Active");
    // Nothing waits: nothing to resend.
    EXPECT_FALSE(findWidget<QPushButton>(&view, "resendUndelivered")->isEnabled());
    EXPECT_EQ(findWidget<QPushButton>(&view, "resendUndelivered")->toolTip(),
              "Send every event no agent session has received yet");
    // Blank notes are no notes.
    EXPECT_TRUE(findWidget(&view, "noNotes")->isVisibleTo(&view));

    // Opened before the watch is taken away, so that the later check for the missing row tests its
    // removal and not a disclosure that was never opened.
    view.toggleDetails();
    EXPECT_EQ(text(&view, "detail:Watch ID"), "w-42");
    EXPECT_FALSE(text(&view, "detail:Watching since").isEmpty());

    // The watch goes away: so do its section and rows.
    model->applyWatches({});
    EXPECT_FALSE(findWidget(&view, "agentWatchSection")->isVisibleTo(&view));
    EXPECT_EQ(view.findChild<QLabel*>("detail:Watch ID"), nullptr);
}

// Resending sends exactly the waiting set, then reloads the events, then shows the caption, which goes away
// once its lifetime has passed.
TEST_F(PRDetailViewTests, ResendSendsTheWaitingSetThenReloadsThenShowsTheCaption) {
    Harness harness;
    // Guards order and sent, which the engine and resend callbacks write and the test reads.
    std::mutex mutex;
    std::vector<std::string> order;
    harness.configureEngine = [&](FakeWatchEngine& engine) {
        engine.watchList = {watchOf(key, {serveCommand()}, "Plan:\n\n- **retry** the build")};
        // Event 1 is delivered and events 2 and 3 wait, so the button has to send exactly {2, 3}.
        engine.events = {event(1, "w-42", WatchEventKind::Conflicts{}, true),
                         event(2, "w-42", WatchEventKind::ChecksFailed{}, false),
                         comment(3, "w-42", "bob", std::nullopt, false)};
        engine.onRecentEvents = [&](const std::string&) {
            std::lock_guard lock(mutex);
            order.push_back("reload");
        };
    };
    std::vector<std::set<std::int64_t>> sent;
    harness.resend = [&](const std::set<std::int64_t>& seqs) -> std::int64_t {
        std::lock_guard lock(mutex);
        order.push_back("resend");
        sent.push_back(seqs);
        // The number that the caption reports as agent sessions.
        return 2;
    };
    auto model = harness.makeModel();
    harness.runUntil([&] { return model->waitingEventSeqs().contains(key); });
    PRDetailView view(model, makePR());
    // Short, so that the test can watch the caption expire; tests that need it to stay set an
    // hour.
    view.setCaptionLifetime(std::chrono::milliseconds(30));
    view.resize(640, 900);
    view.show();

    EXPECT_TRUE(findWidget(&view, "commandsSection")->isVisibleTo(&view));
    EXPECT_TRUE(findWidget(&view, "notes")->isVisibleTo(&view));
    EXPECT_FALSE(findWidget(&view, "noNotes")->isVisibleTo(&view));
    auto* resend = findWidget<QPushButton>(&view, "resendUndelivered");
    ASSERT_TRUE(resend->isEnabled());
    {
        std::lock_guard lock(mutex);
        // Drops the reloads noted while the model was starting, so that the first entry left
        // belongs to the click.
        order.clear();
    }
    resend->click();
    harness.runUntil([&] { return view.resendCaption().has_value(); });
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent.front(), (std::set<std::int64_t>{2, 3}));
        // At least two, since more than one reload may follow. The first entry has to be the
        // resend and the last a reload.
        ASSERT_GE(order.size(), 2u);
        EXPECT_EQ(order.front(), "resend");
        EXPECT_EQ(order.back(), "reload");
    }
    EXPECT_EQ(*view.resendCaption(), "Sent to 2 agent sessions");
    EXPECT_EQ(findWidget<QLabel>(findWidget(&view, "watchEvents"), "caption")->text(),
              "Sent to 2 agent sessions");
    // The caption's end is awaited by processing Qt events, not through the harness.
    EXPECT_TRUE(test::processEventsUntil([&] { return !view.resendCaption().has_value(); }));
    EXPECT_FALSE(findWidget(findWidget(&view, "watchEvents"), "caption")->isVisibleTo(&view));

    // A row resends its own event alone; an empty set sends nothing.
    view.resend({});
    emit findWidget<WatchEventsList>(&view, "watchEvents")->resendRequested({3});
    harness.runUntil([&] { return view.resendCaption().has_value(); });
    // Held to the end of the test, but declared last and so released before the view and the model
    // are destroyed.
    std::lock_guard lock(mutex);
    // One call from the button and one from the row make 2; a call made for the empty set would
    // have made it 3.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.back(), std::set<std::int64_t>{3});
}

TEST_F(PRDetailViewTests, ResendWithoutAnAgentSessionSaysSo) {
    Harness harness;
    harness.configureEngine = [](FakeWatchEngine& engine) {
        engine.watchList = {watchOf(key)};
        engine.events = {event(5, "w-42", WatchEventKind::Merged{}, false)};
    };
    auto model = harness.makeModel();
    harness.runUntil([&] { return model->waitingEventSeqs().contains(key); });
    // The model's own handler: the fakes have none that reaches a session.
    PRDetailView view(model, makePR());
    view.show();
    // With nobody to receive the event, the caption has to promise later delivery instead of
    // reporting an error.
    findWidget<QPushButton>(&view, "resendUndelivered")->click();
    harness.runUntil([&] { return view.resendCaption().has_value(); });
    EXPECT_EQ(*view.resendCaption(),
              "No agent session is connected — it will be delivered when one reconnects");
}

TEST_F(PRDetailViewTests, AMergedPullRequestShowsItsEndAndOnlyTheBrowserLink) {
    Harness harness;
    auto model = harness.makeModel();
    PullRequest pr = makePR();
    pr.state = PRState::merged;
    PRDetailView view(model, pr);
    view.resize(640, 700);
    view.show();

    EXPECT_TRUE(findWidget(&view, "finalStateBadge")->isVisibleTo(&view));
    EXPECT_TRUE(text(&view, "finalStateBadge").startsWith("Merged"));
    // The "updated" part and its tooltip are dropped once the pull request has ended.
    EXPECT_EQ(text(&view, "authorText"), "Opened by alice");
    EXPECT_TRUE(findWidget(&view, "authorText")->toolTip().isEmpty());
    // Merge, auto-merge and hide all disappear; the browser link takes their place.
    EXPECT_TRUE(actionButtons(view).isEmpty());
    EXPECT_TRUE(findWidget(&view, "openInBrowser")->isVisibleTo(&view));
    EXPECT_EQ(findWidget(&view, "openInBrowser")->toolTip(), "Open in browser");
    EXPECT_EQ(findWidget<StatusTiles>(&view, "statusTiles")->tiles().back()->content().title, "Status");

    view.toggleDetails();
    // The row stays even without a closing time and says so; the time set below replaces that
    // text.
    EXPECT_EQ(text(&view, "detail:Merged"), "Not reported");
    EXPECT_EQ(view.findChild<QLabel*>("detail:Auto-merge"), nullptr);
    // Any fixed time would do, because the check asks merely that the text is no longer "Not
    // reported".
    pr.closedAt = Date::fromUnixSeconds(1709650000);
    view.setPullRequest(pr);
    EXPECT_NE(text(&view, "detail:Merged"), "Not reported");

    std::vector<QUrl> opened;
    // Collects the links in a vector, so that no browser opens during the test.
    view.setOverrides({.openURL = [&](const QUrl& url) { opened.push_back(url); }});
    findWidget<QPushButton>(&view, "openInBrowser")->click();
    auto* title = findWidget<QLabel>(&view, "title");
    // A release of the left button inside the label is enough to count as a click. Its set of held
    // buttons is empty because the button is already up.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(3, 3), title->mapToGlobal(QPointF(3, 3)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(title, &release);
    // One link from the button and one from the title, both the pull request's own URL.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].toString(), "https://github.com/acme/rocket/pull/42");
    EXPECT_EQ(opened[1], opened[0]);
}

TEST_F(PRDetailViewTests, SomeoneElsesPullRequestOffersRemoveAndShowsTheAuthorsAvatar) {
    Harness harness;
    const PRKey otherKey(Forge::github, "github.com", "acme/other", 7);
    harness.configureEngine = [&](FakeWatchEngine& engine) {
        // The avatar comes from a comment on another watched pull request; names compare ignoring case.
        engine.watchList = {watchOf(otherKey)};
        // event() stamps this comment with the key of number 42, yet the wait below expects it
        // under otherKey: the watch ID "w-7" is what ties it to the other pull request.
        engine.events = {comment(9, "w-7", "Alice", URL::parse("https://avatars.example/alice.png"), true)};
        engine.addedList = {AddedPullRequest{key, "N42", Date{5}}};
    };
    auto model = harness.makeModel();
    // Waits for both lists, since the avatar needs the events and the Remove button needs the
    // added entry.
    harness.runUntil([&] { return model->watchEvents().contains(otherKey) && model->added().size() == 1; });
    // Set before the view is built, so that its first layout already treats the pull request as
    // someone else's.
    harness.store().authoredByOthers_ = {key};
    PRDetailView view(model, makePR());
    view.resize(640, 700);
    view.show();

    // Merge and auto-merge are not offered for another author's pull request, and Remove takes the
    // place of Hide.
    EXPECT_EQ(actionButtons(view), QStringList{"hideOrRemoveButton"});
    auto* remove = findWidget<PRActionButton>(&view, "hideOrRemoveButton");
    EXPECT_EQ(remove->content().title, "Remove");
    EXPECT_EQ(remove->button()->toolTip(), "Remove this pull request from Tarnwell and stop watching it");
    EXPECT_NE(view.findChild<QWidget*>("authorAvatar"), nullptr);

    remove->button()->click();
    // Removal finishes later than the click, so the log is read after the model's list has become
    // empty.
    harness.runUntil([&] { return model->added().empty(); });
    EXPECT_TRUE(harness.log->contains("engine.removeAdded acme/rocket#42"));
    EXPECT_FALSE(view.actions()->failure());
}

TEST_F(PRDetailViewTests, ADraftCannotBeMerged) {
    Harness harness;
    auto model = harness.makeModel();
    PullRequest pr = makePR();
    pr.isDraft = true;
    // Conflicts are set as well, to show that the draft reason is the one the tooltip gives.
    pr.hasConflicts = true;
    PRDetailView view(model, pr);
    view.show();
    auto* merge = findWidget<PRActionButton>(&view, "mergeButton");
    EXPECT_FALSE(merge->button()->isEnabled());
    EXPECT_EQ(merge->button()->toolTip(), "Drafts can't be merged. Mark it ready for review first.");
    view.toggleDetails();
    EXPECT_EQ(text(&view, "detail:Draft"), "Yes");
}

TEST_F(PRDetailViewTests, TheDetailsRowTogglesByClickAndByItsAccessibleAction) {
    Harness harness;
    auto model = harness.makeModel();
    PRDetailView view(model, makePR());
    view.resize(640, 700);
    view.show();
    auto* row = findWidget(&view, "detailsDisclosure");
    // Fetched once and used through both toggles, so its value text has to follow the current
    // state instead of the state at the time of the query.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(row);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Value), "Collapsed");
    EXPECT_FALSE(findWidget(&view, "detailRows")->isVisibleTo(&view));

    ASSERT_NE(accessible->actionInterface(), nullptr);
    // The press action has to take effect before doAction() returns, as the checks that follow
    // process no events.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(view.showsDetails());
    EXPECT_EQ(accessible->text(QAccessible::Value), "Expanded");
    EXPECT_TRUE(findWidget(&view, "detailRows")->isVisibleTo(&view));

    // A click anywhere on the row, also far from the word.
    const QPointF point(row->width() - 4, row->height() / 2.0);
    QMouseEvent release(QEvent::MouseButtonRelease, point, row->mapToGlobal(point), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(row, &release);
    EXPECT_FALSE(view.showsDetails());
    EXPECT_EQ(accessible->text(QAccessible::Value), "Collapsed");
    EXPECT_FALSE(findWidget(&view, "detailRows")->isVisibleTo(&view));
}

// The pane resends through the app's own composition: the real engine, watch handler and socket server,
// with an agent session connected over the socket. The session gets the event again and the caption counts
// it; a resend path that loses the handler would read as no session connected.
TEST_F(PRDetailViewTests, ResendReachesTheConnectedAgentSessionThroughTheAppsOwnHandler) {
    Harness harness;
    Watch watch = watchOf(key);
    watch.nodeID = "N42";
    WatchEvent waiting = event(7, watch.id, WatchEventKind::ChecksFailed{}, false);
    waiting.url = watch.url;
    // Written before makeModel(), so that the production engine finds the watch and its waiting
    // event on disk when it starts. The 7 matches the event's seq.
    JSONFileStore<WatchStoreState>(harness.directory.path() / "watches" / "watches.json")
        .save(WatchStoreState{{watch}, {waiting}, 7, {}});
    // All three have to be the production parts: the resend runs from the engine through the
    // handler to the socket server, and a fake at any step would break that chain.
    harness.configureServices = [](AppModelServices& services) {
        services.makeWatchEngine = &AppModelServices::productionWatchEngine;
        services.makeWatchHandler = &AppModelServices::productionWatchHandler;
        services.makeIPCServer = &AppModelServices::productionIPCServer;
    };
    auto model = harness.makeModel();
    ASSERT_EQ(model->watchServiceStatus(), AppModel::WatchServiceStatus::running());
    harness.runUntil([&] { return model->watchEvents().contains(key); });

    // The agent subscribes and takes the waiting event.
    auto agent =
        IPCClient::connect((harness.directory.path() / "tarnwell.sock").string(), std::chrono::seconds(5));
    agent->call("subscribe", JSONValue::object({{"watch_ids", JSONValue::array({JSONValue(watch.id)})}}));
    // Takes the event replayed on subscribing out of the queue. Otherwise the nextPush() after the
    // resend would return this one.
    const std::optional<IPCPush> replayed = agent->nextPush();
    ASSERT_TRUE(replayed.has_value());
    // The replay counts as delivery, so the event stops waiting. The resend below therefore
    // repeats an event that has already been received.
    harness.runUntil([&] { return !model->waitingEventSeqs().contains(key); });

    PRDetailView view(model, makePR());
    // Long enough that the caption cannot expire before it is read.
    view.setCaptionLifetime(std::chrono::hours(1));
    view.show();
    emit findWidget<WatchEventsList>(&view, "watchEvents")->resendRequested({7});
    harness.runUntil([&] { return view.resendCaption().has_value(); });
    EXPECT_EQ(*view.resendCaption(), "Sent to 1 agent session");
    const std::optional<IPCPush> resent = agent->nextPush();
    ASSERT_TRUE(resent.has_value());
    // The topic tells the repeated push from the first one, and the payload's seq shows that it is
    // the event asked for.
    EXPECT_EQ(resent->topic, "resend");
    ASSERT_NE(resent->payload["seq"], nullptr);
    EXPECT_EQ(*resent->payload["seq"], JSONValue(7));
    // The agent leaves before the model shuts down. Shutdown reports its end through a callback,
    // so the test waits for down before its objects are destroyed.
    agent->close();

    bool down = false;
    model->shutdown([&] { down = true; });
    harness.runUntil([&] { return down; });
}

TEST_F(PRDetailViewTests, ANewerStateOfThePullRequestKeepsTheViewState) {
    Harness harness;
    harness.configureEngine = [](FakeWatchEngine& engine) {
        engine.watchList = {watchOf(key)};
        engine.events = {event(5, "w-42", WatchEventKind::Merged{}, false)};
    };
    harness.resend = [](const std::set<std::int64_t>&) -> std::int64_t { return 1; };
    auto model = harness.makeModel();
    harness.runUntil([&] { return model->waitingEventSeqs().contains(key); });
    PRDetailView view(model, makePR());
    view.setCaptionLifetime(std::chrono::hours(1));
    view.show();
    view.toggleDetails();
    view.resend({5});
    harness.runUntil([&] { return view.resendCaption().has_value(); });
    // Kept to compare after the update: the view must go on using the same action state, or the
    // progress and failures of running actions would be lost.
    const auto actions = view.actions();

    PullRequest newer = makePR();
    newer.title = "Teach the engine to idle quietly";
    newer.autoMergeEnabled = true;
    // The new title and the auto-merge row must show at once, while the open details, the caption
    // and the action state stay as they were.
    view.setPullRequest(newer);
    EXPECT_EQ(text(&view, "title"), "Teach the engine to idle quietly");
    EXPECT_EQ(text(&view, "detail:Auto-merge"), "Enabled");
    EXPECT_TRUE(view.showsDetails());
    EXPECT_EQ(view.resendCaption(), "Sent to 1 agent session");
    EXPECT_EQ(view.actions(), actions);
    EXPECT_EQ(findWidget<PRActionButton>(&view, "autoMergeButton")->content().title, "Disable Auto-merge");
}

// A refresh that redraws the pane, and events that become delivered, leave the scroll position where the
// user left it: no rows drop out of the layout for a moment.
TEST_F(PRDetailViewTests, RedrawingKeepsTheScrollPosition) {
    Harness harness;
    harness.configureEngine = [](FakeWatchEngine& engine) {
        engine.watchList = {watchOf(key, {}, "Plan:\n\n- first\n- second")};
        // Twelve events make the pane tall enough to scroll. Numbers 3, 6, 9 and 12 are comments
        // and the other eight are passed checks, so rows of different kinds are mixed.
        for (std::int64_t seq = 1; seq <= 12; ++seq)
            engine.events.push_back(seq % 3 ? event(seq, "w-42", WatchEventKind::ChecksPassed{}, false)
                                            : comment(seq, "w-42", "bob", std::nullopt, false));
    };
    auto model = harness.makeModel();
    harness.runUntil([&] { return model->waitingEventSeqs().contains(key); });
    PRDetailView view(model, makePR());
    view.resize(640, 420);
    view.show();
    view.toggleDetails();
    QCoreApplication::processEvents();
    auto* bar = findWidget<QScrollArea>(&view, "scrollArea")->verticalScrollBar();
    // Proves that there is something to scroll; on a pane that fits, the checks below would mean
    // nothing.
    ASSERT_GT(bar->maximum(), 200);
    // Close to the end on purpose: if the content got shorter for a moment, the bar would clamp
    // its value and move.
    bar->setValue(bar->maximum() - 40);
    const int position = bar->value();
    std::vector<int> moves;
    // Records every change, so a jump that is undone before the final comparison is caught too.
    QObject::connect(bar, &QScrollBar::valueChanged, [&](int value) { moves.push_back(value); });

    PullRequest newer = makePR();
    newer.updatedAt = Date::now();
    newer.unresolvedThreads = 1;
    view.setPullRequest(newer);
    // Several turns, because layout work is posted as events and can post more of them.
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();

    auto* events = findWidget<WatchEventsList>(&view, "watchEvents");
    std::vector<WatchEvent> delivered;
    for (WatchEventRow* row : events->rows()) {
        // A copy of the row's event, changed only in its delivery time, so setEvents() gets the
        // same events in the same order.
        WatchEvent changed = row->event();
        changed.deliveredAt = Date::now();
        delivered.push_back(changed);
    }
    events->setEvents(delivered);
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    // The streamed part runs only when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(moves.empty()) << moves.front();
    EXPECT_EQ(bar->value(), position);
}

TEST_F(PRDetailViewTests, MergeAsksFirstAndAFailureShowsTheAlert) {
    Harness harness;
    auto model = harness.makeModel();
    PRDetailView view(model, makePR());
    view.show();

    findWidget<PRActionButton>(&view, "mergeButton")->button()->click();
    // The click has returned with the question still open, so the dialog does not block and the
    // test can act on it like a user.
    QMessageBox* question = view.dialogs()->mergeConfirmation();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->windowModality(), Qt::WindowModal);
    EXPECT_EQ(question->text(), "Merge acme/rocket#42?");
    // Its title is never cut: the box is at least as wide as the title.
    question->show();
    QCoreApplication::processEvents();
    // The extra 60 pixels leave room around the text; the box has to be shown and laid out before
    // its width means anything.
    EXPECT_GE(question->width(), question->fontMetrics().horizontalAdvance(question->text()) + 60);
    EXPECT_EQ(question->informativeText(),
              QString::fromUtf8("Merges “Teach the engine to idle” using squash."));
    findWidget<QPushButton>(question, "confirmMerge")->click();
    // The confirmation is over as soon as the button is clicked, although the merge itself is
    // still running.
    EXPECT_FALSE(view.actions()->isConfirmingMerge());
    ASSERT_EQ(harness.store().actions, std::vector<std::string>{"merge acme/rocket#42"});
    // While the merge runs the button is a spinner.
    auto* merge = findWidget<PRActionButton>(&view, "mergeButton");
    EXPECT_TRUE(merge->progress()->isVisibleTo(&view));
    EXPECT_EQ(merge->progress()->toolTip(), "Merging…");

    // Ends the open merge with an error. The alert has to be there right after this call, with the
    // exception's text as its explanation.
    harness.store().finishAction(std::make_exception_ptr(std::runtime_error("The branch is protected.")));
    QMessageBox* alert = view.dialogs()->failureAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "Couldn't merge acme/rocket#42");
    EXPECT_EQ(alert->informativeText(), "The branch is protected.");
    EXPECT_FALSE(merge->progress()->isVisibleTo(&view));
    alert->button(QMessageBox::Ok)->click();
    // Dismissing the alert also clears the failure from the shared state, which may take a turn of
    // the event loop.
    EXPECT_TRUE(test::processEventsUntil([&] { return !view.actions()->failure().has_value(); }));

    // Switching auto-merge goes through the model too.
    findWidget<PRActionButton>(&view, "autoMergeButton")->button()->click();
    // The earlier merge is still in the record, so the last entry is the one to look at.
    EXPECT_EQ(harness.store().actions.back(), "autoMerge on acme/rocket#42");
}

// A newer failure replaces the alert on screen; closing the replaced alert keeps the newer failure.
TEST_F(PRDetailViewTests, ALaterFailureReplacesTheAlertWithoutBeingLost) {
    QWidget host;
    auto state = PRActionState::make();
    PRActionDialogs dialogs(nullptr, makePR(), state, &host);
    host.show();
    std::vector<PRActionState::ActionCompletion> started;
    // Keeps the completions instead of calling them, so that both actions are under way together
    // and the test decides when each one fails.
    auto perform = [&](const PullRequest&, PRActionState::ActionCompletion done) {
        started.push_back(std::move(done));
    };
    state->setAutoMerge(makePR(), true, perform);
    state->setAutoMerge(makePR(), false, perform);
    started[0](std::make_exception_ptr(std::runtime_error("first")));
    // A QPointer turns null when the box is deleted, so the wait below accepts both a closed and a
    // destroyed alert.
    QPointer<QMessageBox> first = dialogs.failureAlert();
    started[1](std::make_exception_ptr(std::runtime_error("second")));
    EXPECT_TRUE(test::processEventsUntil([&] { return first.isNull() || !first->isVisible(); }));
    // Closing the first alert must not clear the failure as a dismissal by the user would, since
    // the state already holds the second one.
    ASSERT_TRUE(state->failure());
    EXPECT_EQ(state->failure()->message, "second");
    ASSERT_NE(dialogs.failureAlert(), nullptr);
    EXPECT_EQ(dialogs.failureAlert()->informativeText(), "second");
}

TEST_F(PRDetailViewTests, Screenshot) {
    Harness harness;
    const PRKey otherKey(Forge::github, "github.com", "acme/other", 7);
    harness.configureEngine = [&](FakeWatchEngine& engine) {
        engine.watchList = {watchOf(key, {serveCommand()},
                                    "## Plan\n\n- [x] Reproduce the spin\n- [ ] Back off in the idle loop\n\n"
                                    "See https://github.com/acme/rocket/issues/7 for the trace.")};
        engine.events = {comment(1, "w-42", "bob", std::nullopt, true),
                         event(2, "w-42", WatchEventKind::ChecksFailed{"0123456789abcdef0123"}, false),
                         event(3, "w-42", WatchEventKind::Conflicts{}, false)};
    };
    auto model = harness.makeModel();
    harness.runUntil([&] { return model->waitingEventSeqs().contains(key); });
    PullRequest pr = makePR();
    pr.unresolvedThreads = 2;
    pr.ci = CIStatus::failing;
    // Builds a new view for each palette, so both start with collapsed details and toggleDetails()
    // opens them.
    for (const bool dark : {false, true}) {
        PRDetailView view(model, pr);
        if (dark) {
            view.setPalette(test::darkPalette());
            view.setAutoFillBackground(true);
        }
        view.resize(680, 1100);
        view.show();
        view.toggleDetails();
        // Lets the layout settle before the picture is taken or the lines are counted.
        QApplication::processEvents();
        test::saveScreenshot(&view, dark ? "PRDetailView.dark" : "PRDetailView.light");
        // Narrow: the action row breaks into lines, and every action keeps its title.
        auto* row = dynamic_cast<DetailActionRow*>(findWidget(&view, "actionRow"));
        ASSERT_NE(row, nullptr);
        view.resize(330, 1100);
        QApplication::processEvents();
        EXPECT_FALSE(findWidget<PRActionButton>(&view, "mergeButton")->isIconOnly());
        // At 330 pixels the titles no longer fit side by side, so the row wraps instead of
        // switching to icons; back at 680 it has to return to a single line.
        EXPECT_GT(row->lineCount(), 1);
        if (!dark) test::saveScreenshot(&view, "PRDetailView.narrow");
        view.resize(680, 1100);
        QApplication::processEvents();
        EXPECT_FALSE(findWidget<PRActionButton>(&view, "mergeButton")->isIconOnly());
        EXPECT_EQ(row->lineCount(), 1);
    }
}

}  // namespace
}  // namespace tarnwell::ui
