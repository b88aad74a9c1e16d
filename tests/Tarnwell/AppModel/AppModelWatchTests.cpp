/*
 * Checks how the app model mirrors the watch engine: which watch stands for a pull request, which
 * events wait for an agent, what refreshes the list, and how starting the socket server decides
 * polling. The tests with a model configure the harness before makeModel, because the fakes are
 * set up and used while it runs. After that they either call the model directly or edit the fake
 * engine under its mutex, send a change through its broadcaster, and pump the manual executor
 * until the model shows the effect. The push relay is tested alone, with no model.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "AppModelTestSupport.h"
#include "TarnwellCore/IPC/IPCTransportError.h"
#include "TarnwellCore/Support/OneShot.h"

namespace tarnwell::testing {
namespace {

const PRKey keyA(Forge::github, "github.com", "o/a", 1);
const PRKey keyB(Forge::github, "github.com", "o/b", 2);

// Delivery and resend are set independently, since an event that was delivered once can be waiting
// again when a resend is requested.
WatchEvent event(std::int64_t seq, const std::string& watchID, WatchEventKind kind, bool delivered,
                 bool resend = false) {
    WatchEvent value;
    value.seq = seq;
    value.watchID = watchID;
    value.kind = std::move(kind);
    if (delivered) value.deliveredAt = Date{1};
    value.resendRequested = resend;
    return value;
}

TEST(AppModelWatchTest, TheCurrentWatchOfAKeyIsItsLastActiveOneElseItsLastOne) {
    AppModelHarness harness;
    auto model = harness.makeModel();
    const PRKey keyC(Forge::github, "github.com", "o/c", 3);
    // The watches are handed over directly, so no engine change has to be pumped through first.
    // For keyA the later active a2 beats a1, for keyB the active b1 beats the later but closed b2,
    // and keyC has no active watch, so its last one, c2, stands.
    model->applyWatches({
        makeWatch("a1", keyA, WatchState::merged, "old notes"),
        makeWatch("a2", keyA, WatchState::active, "  \n "),
        makeWatch("b1", keyB, WatchState::active),
        makeWatch("b2", keyB, WatchState::closed),
        makeWatch("c1", keyC, WatchState::merged),
        makeWatch("c2", keyC, WatchState::closed, "done"),
    });
    EXPECT_EQ(model->watches().at(keyA).id, "a2");
    EXPECT_EQ(model->watches().at(keyB).id, "b1");
    EXPECT_EQ(model->watches().at(keyC).id, "c2");
    EXPECT_EQ(model->allWatches().size(), 6u);
    // Blank notes make no entry; an ended watch's notes still show.
    EXPECT_EQ(model->watchNotes(), (std::map<PRKey, std::string>{{keyC, "done"}}));
    // Only keys with an active watch count as watched, so keyC is left out although it has a
    // current watch.
    EXPECT_EQ(harness.store().watched(), (std::set<PRKey>{keyA, keyB}));
}

TEST(AppModelWatchTest, EventsMirrorNewestFirstWithTheSeqsThatWaitForAnAgent) {
    AppModelHarness harness;
    harness.configureEngine = [](FakeWatchEngine& engine) {
        engine.watchList = {makeWatch("w1", keyA)};
        // Seq 1 is delivered and needs nothing. Seq 2 was never delivered and seq 3 is delivered
        // but asked for again, so both wait. Seq 4 belongs to a watch that is not in the list and
        // must not show up under keyA.
        engine.events = {event(1, "w1", WatchEventKind::Conflicts{}, true),
                         event(2, "w1", WatchEventKind::Merged{}, false),
                         event(3, "w1", WatchEventKind::Closed{}, true, true),
                         event(4, "other", WatchEventKind::Closed{}, false)};
    };
    auto model = harness.makeModel();
    harness.runUntil([&] { return model->watchEvents().contains(keyA); });
    const auto& events = model->watchEvents().at(keyA);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events.front().seq, 3);
    EXPECT_EQ(events.back().seq, 1);
    EXPECT_EQ(model->waitingEventSeqs().at(keyA), (std::set<std::int64_t>{2, 3}));

    // Once delivered, a deliveries change clears the waiting set.
    {
        // Worker threads may be reading the engine, so edits take its mutex. The indexes are one
        // below the seqs: events[1] is seq 2 and events[2] is seq 3.
        std::lock_guard lock(harness.engine->mutex);
        harness.engine->events[1].deliveredAt = Date{2};
        harness.engine->events[2].resendRequested = false;
    }
    // This change carries no events, so the model has to read the engine again. It is sent after
    // the edit so that the read finds the new values.
    harness.engine->broadcaster.send(WatchChange::DeliveriesChanged{});
    harness.runUntil([&] { return model->waitingEventSeqs().empty(); });
}

TEST(AppModelWatchTest, OnlyStateEventsRefreshTheList) {
    AppModelHarness harness;
    harness.configureEngine = [](FakeWatchEngine& engine) { engine.watchList = {makeWatch("w1", keyA)}; };
    auto model = harness.makeModel();
    // Startup itself causes one refresh. Waiting for it and for the watch, then ending it, leaves
    // nothing in flight that could blur the counts below.
    harness.runUntil([&] { return harness.store().refreshCount == 1 && model->watches().contains(keyA); });
    harness.store().finishRefresh();

    PRComment comment;
    comment.author = "reviewer";
    comment.body = "Looks good";
    harness.engine->broadcaster.send(
        WatchChange::Event{event(1, "w1", WatchEventKind::Comment{comment}, false)});
    // A later change shows when the comment has been handled.
    harness.engine->broadcaster.send(
        WatchChange::WatchesChanged{{makeWatch("w1", keyA, WatchState::active, "n")}});
    harness.runUntil([&] { return model->watchNotes().contains(keyA); });
    // That something did not happen cannot be waited for. The notes prove the comment event was
    // handled, and draining the executor runs a refresh it might have queued, so a count still at
    // 1 is conclusive.
    harness.executor->runPending();
    EXPECT_EQ(harness.store().refreshCount, 1);

    harness.engine->broadcaster.send(WatchChange::Event{event(2, "w1", WatchEventKind::Merged{}, false)});
    harness.runUntil([&] { return harness.store().refreshCount == 2; });
}

TEST(AppModelWatchTest, AReloadThatFinishesLastWithOlderDataIsDropped) {
    AppModelHarness harness;
    harness.configureEngine = [](FakeWatchEngine& engine) {
        engine.watchList = {makeWatch("w1", keyA)};
        engine.events = {event(1, "w1", WatchEventKind::Conflicts{}, false)};
    };
    auto model = harness.makeModel();
    // The startup load must land before the hook below is installed, or it could be the one held
    // back instead of the first explicit reload.
    harness.runUntil([&] { return model->waitingEventSeqs().contains(keyA); });

    // The first reload reads the old events and is held back; the second reads the new ones and lands.
    auto reached = std::make_shared<OneShot<bool>>();
    auto release = std::make_shared<OneShot<bool>>();
    {
        std::lock_guard lock(harness.engine->mutex);
        // The flag lives behind a shared pointer so that copies of the function share it and the
        // const call operator can change it. It is cleared before reached resolves, so the second
        // reload, started after that, passes straight through.
        harness.engine->onRecentEvents = [reached, release,
                                          first = std::make_shared<bool>(true)](const std::string&) {
            if (!*first) return;
            *first = false;
            reached->resolve(true);
            release->wait();
        };
    }
    bool olderDone = false;
    model->reloadWatchEvents([&] { olderDone = true; });
    // This blocks the main thread without pumping, so it relies on the reload reading the engine
    // on another thread. Once it returns, the first reload already holds seq 1 as undelivered, and
    // the edit below can only reach the second.
    reached->wait();
    {
        std::lock_guard lock(harness.engine->mutex);
        harness.engine->events[0].deliveredAt = Date{5};
    }
    bool newerDone = false;
    model->reloadWatchEvents([&] { newerDone = true; });
    harness.runUntil([&] { return newerDone; });
    EXPECT_TRUE(model->waitingEventSeqs().empty());

    // The held reload now finishes with its stale copy. If the model applied it, seq 1 would
    // return to the waiting set that the newer reload has emptied.
    release->resolve(true);
    harness.runUntil([&] { return olderDone; });
    EXPECT_TRUE(model->waitingEventSeqs().empty());
}

TEST(AppModelWatchTest, TheSocketDecidesTheServiceStatusAndWhetherThisProcessPolls) {
    struct Case {
        std::string name;
        std::function<void()> failure;
        AppModel::WatchServiceStatus::Case status;
        bool polls;
    };
    // Only an address in use means that another instance does the polling, so only then does this
    // process leave it alone. With any other failure, such as EACCES, watches are still polled,
    // though the status reports the error.
    const std::vector<Case> cases = {
        {"served", {}, AppModel::WatchServiceStatus::Case::running, true},
        {"held", [] { throw IPCTransportError::addressInUse("/tmp/x.sock"); },
         AppModel::WatchServiceStatus::Case::heldByAnotherInstance, false},
        {"failed", [] { throw IPCTransportError::system("bind", "/tmp/x.sock", EACCES); },
         AppModel::WatchServiceStatus::Case::failed, true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new harness for each case keeps one case's log entries from satisfying the next.
        AppModelHarness harness;
        harness.configureServer = [&](FakeIPCServer& server) { server.startFailure = testCase.failure; };
        auto model = harness.makeModel();
        EXPECT_EQ(model->watchServiceStatus().kind, testCase.status);
        if (testCase.status == AppModel::WatchServiceStatus::Case::failed) {
            EXPECT_FALSE(model->watchServiceStatus().message.empty());
        }
        // The start of polling may still be queued on the executor. Draining it first also gives
        // the negative case its meaning.
        harness.executor->runPending();
        EXPECT_EQ(harness.log->contains("engine.startPolling"), testCase.polls);
    }
}

TEST(AppModelWatchTest, PushesReachTheServerOnlyWhileItExists) {
    auto log = std::make_shared<CallLog>();
    IPCPushRelay relay;
    EXPECT_FALSE(relay.push(IPCPush{"early", JSONValue()}, IPCConnectionID{1}));
    auto server = std::make_shared<FakeIPCServer>(log);
    relay.setServer(server);
    EXPECT_TRUE(relay.push(IPCPush{"event", JSONValue()}, IPCConnectionID{1}));
    EXPECT_EQ(server->pushedTopics, std::vector<std::string>{"event"});
    // The relay must not own the server. After the last outside reference goes, the push fails and
    // the weak pointer has expired, which it could not if the relay kept the server alive.
    std::weak_ptr<FakeIPCServer> weak = server;
    server.reset();
    EXPECT_FALSE(relay.push(IPCPush{"late", JSONValue()}, IPCConnectionID{1}));
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace tarnwell::testing
