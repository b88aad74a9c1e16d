/*
 * Runs WatchPoller against a fake forge client, a hand-driven clock and real JSON files, and
 * checks what a polling pass changes, saves and announces. A typical test sets a pull request's
 * activity, calls pollOnce() or lets the loop run, then compares the drained change stream, the
 * engine's lists and the stored files. A stream has to be opened before the pass it should report,
 * and state files have to be written before the engine is created, because it loads them at
 * start-up. Loop tests wait until the loop sleeps on the clock before they read call counts or
 * deadlines.
 */
#include <gtest/gtest.h>

#include <thread>

#include "TarnwellCore/Forge/ForgeError.h"
#include "TarnwellCore/Watch/WatchPoller.h"
#include "WatchEngineFixture.h"

namespace tarnwell::testing {
namespace {

using namespace std::chrono_literals;
using Operation = FakeForgeClient::Operation;

// "event:7:comment", "watches", "added", "finished": what a stream received, in order.
std::vector<std::string> describe(const std::vector<WatchChange>& changes) {
    std::vector<std::string> texts;
    for (const auto& change : changes) {
        // The lambda sees each value as a const reference, so the type is decayed before it is
        // compared. Without that no is_same_v test would match and every change would read
        // "deliveries", the text for whatever alternative is left over.
        std::visit(
            [&](const auto& value) {
                using Case = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Case, WatchChange::Event>) {
                    texts.push_back("event:" + std::to_string(value.event.seq) + ":" +
                                    std::string(value.event.kind.type()));
                } else if constexpr (std::is_same_v<Case, WatchChange::WatchesChanged>) {
                    texts.push_back("watches");
                } else if constexpr (std::is_same_v<Case, WatchChange::AddedChanged>) {
                    texts.push_back("added");
                } else if constexpr (std::is_same_v<Case, WatchChange::FinishedChanged>) {
                    texts.push_back("finished");
                } else {
                    texts.push_back("deliveries");
                }
            },
            change.value);
    }
    return texts;
}

// Creates the poller on first use, so that a test can store files or replace engine_ before
// anything is loaded.
class WatchPollerTest : public WatchEngineFixture {
  protected:
    // The poller is built on the fixture's engine and clock, so it is destroyed before the base
    // class tears those down.
    void TearDown() override {
        poller_.reset();
        WatchEngineFixture::TearDown();
    }

    // engine() is called for its effect: engine_ must be set before it is handed to the poller.
    // Later calls return the same poller, which keeps its cached login and its running loop across
    // a test.
    WatchPoller& poller() {
        if (!poller_) {
            engine();
            poller_ = std::make_unique<WatchPoller>(engine_, clock_);
        }
        return *poller_;
    }

    // A watch of the viewer's open pull request #1, already seeded.
    Watch watchPullRequest(PRActivity activity = {}) {
        // The activity is set before watch() runs, because creating the watch fetches it once and
        // records its comments as seen. Comments passed in here therefore raise no events in later
        // passes.
        const auto pullRequest = offerPullRequest(1);
        forge_->setActivity(pullRequest.key, std::move(activity));
        return engine().watch(urlOf(pullRequest.key));
    }

    FinishedPullRequest finishedRecord(const PRKey& key, Date at) {
        return FinishedPullRequest{key, "NODE", at};
    }

    std::unique_ptr<WatchPoller> poller_;
};

// Follows one watch through three kinds of pass: one with news, one without, and one that ends the
// watch.
TEST_F(WatchPollerTest, PassAnnouncesNumberedEventsThenTheWatchListAndSavesThem) {
    PRActivity activity;
    activity.comments = {makeComment("c1", "alice", "hi", Date{1})};
    const Watch watch = watchPullRequest(activity);
    const auto stream = engine().changes();

    // Of these changes, c2, the edit of c1 and the conflict each become an event. c3 is the
    // viewer's own comment and the failing checks are not announced, so the numbers run from 1 to
    // 3 with no gap.
    activity.comments.push_back(makeComment("c2", "bob", "later", Date{3}));
    activity.comments.push_back(makeComment("c3", "ME", "my own", Date{2}));
    activity.comments[0].body = "hi, edited";
    activity.hasConflicts = true;
    activity.checks = PRChecks{CIStatus::failing, "abc"};
    forge_->setActivity(watch.key, activity);
    poller().pollOnce();

    EXPECT_EQ(describe(drain(*stream)), (std::vector<std::string>{"event:1:comment", "event:2:comment_edited",
                                                                  "event:3:conflicts", "watches"}));
    const auto stored = storedState();
    EXPECT_EQ(seqsOf(stored.events), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(stored.lastSeq, 3);
    // c3 is recorded as seen although it raised no event, so it is not examined as new again.
    EXPECT_EQ(stored.watches[0].seenCommentIDs, (std::set<std::string>{"c1", "c2", "c3"}));
    // Events carry the time of the pass, not the time of the comment, which was Date{3} for c2.
    EXPECT_EQ(stored.events[0].at, clock_->now());

    // Nothing new: nothing written, nothing announced.
    const int saves = saves_.replaced;
    poller().pollOnce();
    EXPECT_TRUE(drain(*stream).empty());
    EXPECT_EQ(saves_.replaced, saves);

    // The checks change together with the merge, yet one event follows, numbered 4 straight after
    // the stored 3.
    activity.checks = PRChecks{CIStatus::passing, "def"};
    activity.state = PRState::merged;
    forge_->setActivity(watch.key, activity);
    poller().pollOnce();
    EXPECT_EQ(describe(drain(*stream)), (std::vector<std::string>{"event:4:merged", "watches"}));
    EXPECT_EQ(engine().watches()[0].state, WatchState::merged);

    // An ended watch is no longer polled.
    const auto activityCalls = forge_->callCount(Operation::activity);
    poller().pollOnce();
    EXPECT_EQ(forge_->callCount(Operation::activity), activityCalls);
}

// A pass works on activity fetched earlier, so it has to merge its findings into the engine's
// present state instead of writing back the state it began with.
TEST_F(WatchPollerTest, ChangesMadeWhileThePassFetchesAreKept) {
    const Watch kept = watchPullRequest();
    const auto other = offerPullRequest(2);
    const Watch removed = engine().watch(urlOf(other.key));
    PRActivity commented;
    commented.comments = {makeComment("c1", "alice", "hi", Date{1})};
    forge_->setActivity(kept.key, commented);
    forge_->setActivity(removed.key, commented);

    // Holding the call stops the pass in the middle of its fetch, which makes the order of the two
    // threads certain. If the pass kept the engine locked here, setNotes() would block and
    // release() would not be reached.
    forge_->hold(Operation::activity);
    std::thread pass([this] { poller().pollOnce(); });
    forge_->waitUntilHeld(Operation::activity);
    // The engine is not locked during the fetch.
    engine().setNotes(kept.id, "written meanwhile");
    engine().unwatch(removed.id);
    forge_->release(Operation::activity);
    pass.join();

    // The results are read after the join, when the pass has committed. The kept watch has both
    // the new notes and the fetched comment, while the comment found for the removed watch leaves
    // no event.
    const auto watches = engine().watches();
    ASSERT_EQ(watches.size(), 1u);
    EXPECT_EQ(watches[0].notes, "written meanwhile");
    EXPECT_EQ(watches[0].seenCommentIDs, (std::set<std::string>{"c1"}));
    const auto stored = storedState();
    ASSERT_EQ(stored.events.size(), 1u);
    EXPECT_EQ(stored.events[0].watchID, kept.id);
}

// Announcements and changes in memory must wait for the save. Otherwise a failed write would mark
// c1 as seen and its event would be lost.
TEST_F(WatchPollerTest, FailedSaveDropsThePassAndTheNextPassFindsTheSameEvents) {
    const Watch watch = watchPullRequest();
    const PRKey addedKey = githubKey(2);
    // Puts the second pull request on the added list directly, so the pass has both a watch to
    // update and an added entry to move.
    engine().isolated([&](WatchEngine::Isolated& access) {
        access.commitAdded({AddedPullRequest{addedKey, "PR_2", clock_->now()}});
    });
    PRActivity closed;
    closed.state = PRState::closed;
    forge_->setActivity(addedKey, closed);
    PRActivity commented;
    commented.comments = {makeComment("c1", "alice", "hi", Date{1})};
    forge_->setActivity(watch.key, commented);
    const auto stream = engine().changes();

    // With saves failing, the stream stays silent, no sequence number is used up, the added entry
    // stays in place and c1 remains unseen.
    saves_.failSaves = true;
    poller().pollOnce();
    EXPECT_TRUE(drain(*stream).empty());
    EXPECT_EQ(engine().lastSeq(), 0);
    EXPECT_EQ(engine().added().size(), 1u);
    EXPECT_TRUE(engine().watches()[0].seenCommentIDs.empty());

    // The same findings come up again, and the event gets number 1 because the failed pass did not
    // consume it. Watch changes are announced before the added and finished lists.
    saves_.failSaves = false;
    poller().pollOnce();
    EXPECT_EQ(describe(drain(*stream)),
              (std::vector<std::string>{"event:1:comment", "watches", "added", "finished"}));
    EXPECT_TRUE(engine().added().empty());
    ASSERT_EQ(engine().finished().size(), 1u);
    EXPECT_EQ(engine().finished()[0].key, addedKey);
}

// Covers the move from the added to the finished list together with its ordering, its duplicate
// rule and its age limit.
TEST_F(WatchPollerTest, EndedAddedPullRequestsMoveToTheFinishedListWhichIsAged) {
    const Date t0 = clock_->now();
    // The limit is 604800 s, so a pass at t0 + 604700 keeps entries from t0 - 100 onwards. Key 3
    // sits exactly on that line and stays, while key 4 at t0 - 101 is dropped.
    const Date t1 = t0.addingSeconds(604700);
    const PRKey ended = githubKey(1);
    const PRKey stillOpen = githubKey(6);
    JSONFileStore<std::vector<AddedPullRequest>>(dir_ / "added.json")
        .save({AddedPullRequest{ended, "PR_1", t0}, AddedPullRequest{stillOpen, "PR_6", t0}});
    // At start-up the clock still reads t0, when the oldest entry is 101 s old, so all five
    // survive loading and the ageing happens in the pass. The entry for "Octo/Widgets" is the
    // ended pull request in other letter case, and gives way to the new record.
    JSONFileStore<std::vector<FinishedPullRequest>>(dir_ / "finished.json")
        .save({finishedRecord(githubKey(7), t1), finishedRecord(githubKey(5), t0),
               finishedRecord(githubKey(1, "Octo/Widgets"), t0.addingSeconds(-10)),
               finishedRecord(githubKey(3), t0.addingSeconds(-100)),
               finishedRecord(githubKey(4), t0.addingSeconds(-101))});
    PRActivity closed;
    closed.state = PRState::closed;
    forge_->setActivity(ended, closed);
    forge_->setActivity(stillOpen, PRActivity{});
    start();
    const auto stream = engine().changes();

    clock_->setNow(t1);
    poller().pollOnce();

    EXPECT_EQ(describe(drain(*stream)), (std::vector<std::string>{"added", "finished"}));
    EXPECT_EQ(engine().added(), (std::vector<AddedPullRequest>{AddedPullRequest{stillOpen, "PR_6", t0}}));
    // New entries go in front of entries of the same time and replace one whose key matches; an entry exactly
    // seven days old stays, an older one goes.
    const std::vector<FinishedPullRequest> expected = {
        FinishedPullRequest{ended, "PR_1", t1}, finishedRecord(githubKey(7), t1),
        finishedRecord(githubKey(5), t0), finishedRecord(githubKey(3), t0.addingSeconds(-100))};
    EXPECT_EQ(engine().finished(), expected);
    EXPECT_EQ(*JSONFileStore<std::vector<FinishedPullRequest>>(dir_ / "finished.json").load(), expected);
    // No watch exists or changes, so the pass must not create this file.
    EXPECT_FALSE(fs::exists(dir_ / "watches.json"));
}

// Ageing does not depend on having something to poll. With no watches and no added entries the
// forge gets no call at all, not even for the viewer's login, yet the entry that is 604801 s old
// is removed.
TEST_F(WatchPollerTest, FinishedListAgesInPassesWithoutGroups) {
    const Date t0 = clock_->now();
    JSONFileStore<std::vector<FinishedPullRequest>>(dir_ / "finished.json")
        .save({finishedRecord(githubKey(1), t0), finishedRecord(githubKey(2), t0.addingSeconds(-1))});
    start();
    clock_->setNow(t0.addingSeconds(604800));
    poller().pollOnce();
    EXPECT_EQ(engine().finished(), (std::vector<FinishedPullRequest>{finishedRecord(githubKey(1), t0)}));
    EXPECT_TRUE(forge_->calls().empty());
}

// The added and finished lists are saved separately, so a failure of the first must not stop the
// ageing of the second. The ended pull request must then stay in the added list, or it would be in
// neither.
TEST_F(WatchPollerTest, FailedSaveOfTheAddedListStillAgesTheFinishedList) {
    const Date t0 = clock_->now();
    const PRKey ended = githubKey(1);
    JSONFileStore<std::vector<AddedPullRequest>>(dir_ / "added.json")
        .save({AddedPullRequest{ended, "PR_1", t0}});
    JSONFileStore<std::vector<FinishedPullRequest>>(dir_ / "finished.json")
        .save({finishedRecord(githubKey(2), t0.addingSeconds(-100))});
    PRActivity closed;
    closed.state = PRState::closed;
    forge_->setActivity(ended, closed);
    // The pass changes no watch, so its first save is "added.json".
    std::atomic<int> writes{0};
    std::atomic<int> failingWrite{1};
    // The hook returns an errno value, where 0 lets the step go on. It counts the writes of
    // temporary files and fails the first with EIO; the later ones succeed.
    engine_ = std::make_shared<WatchEngine>(ForgeClients{{Forge::github, forge_}}, dir_, clock_,
                                            [&](FileStep step) {
                                                if (step != FileStep::writeTemporary) return 0;
                                                return ++writes == failingWrite ? EIO : 0;
                                            });
    const auto stream = engine().changes();
    // The stored finished entry is now 604750 + 100 = 604850 s old, past the limit of 604800 s.
    clock_->setNow(t0.addingSeconds(604750));

    poller().pollOnce();
    // Write 1, the added list, failed and is not announced; write 2 saved the finished list
    // without its old entry.
    EXPECT_EQ(describe(drain(*stream)), (std::vector<std::string>{"finished"}));
    EXPECT_EQ(engine().added().size(), 1u);
    EXPECT_TRUE(engine().finished().empty());

    // The retry makes the move with writes 3 and 4, and the record carries the time of this pass.
    poller().pollOnce();
    EXPECT_EQ(describe(drain(*stream)), (std::vector<std::string>{"added", "finished"}));
    EXPECT_EQ(engine().finished(),
              (std::vector<FinishedPullRequest>{FinishedPullRequest{ended, "PR_1", clock_->now()}}));
}

// Comments can't be judged without the viewer's login, so a pass that fails to get it leaves the
// watch untouched and asks again next time.
TEST_F(WatchPollerTest, ViewerLoginIsFetchedUntilKnownAndThenCached) {
    // The watch is stored as unseeded, meaning its existing activity has not been recorded yet.
    // The first pass that succeeds must do that without raising events.
    WatchStoreState state;
    state.watches = {makeWatch("w_1", githubKey(1))};
    state.unseededWatchIDs = {"w_1"};
    storeState(state);
    PRActivity activity;
    activity.comments = {makeComment("c1", "alice", "hi", Date{1})};
    forge_->setActivity(githubKey(1), activity);
    forge_->setFailure(Operation::viewerLogin, std::make_exception_ptr(ForgeError::notFound(githubKey(1))));

    poller().pollOnce();
    EXPECT_EQ(forge_->callCount(Operation::activity), 0u);
    EXPECT_EQ(engine().watches()[0].seenCommentIDs, std::set<std::string>{});

    forge_->clearFailure(Operation::viewerLogin);
    poller().pollOnce();
    // The seeding pass records the comment silently.
    EXPECT_EQ(engine().lastSeq(), 0);
    EXPECT_EQ(engine().watches()[0].seenCommentIDs, std::set<std::string>{"c1"});

    poller().pollOnce();
    // Two login calls in three passes: the one that failed and the one that succeeded, with the
    // third pass using the cached value. Activity was fetched in the last two passes.
    EXPECT_EQ(forge_->callCount(Operation::viewerLogin), 2u);
    EXPECT_EQ(forge_->callCount(Operation::activity), 2u);
    ASSERT_EQ(forge_->calls().back().requests.size(), 1u);
    EXPECT_EQ(forge_->calls().back().requests[0].nodeID, "PR_1");
}

// A sleeper on the clock means that the pass is over and the loop is waiting, so counts and
// deadlines are stable after each waitForSleepers(1).
TEST_F(WatchPollerTest, LoopWaitsItsIntervalAfterEachPass) {
    watchPullRequest();
    poller().start(10s);
    ASSERT_TRUE(clock_->waitForSleepers(1));
    EXPECT_EQ(*clock_->nextDeadline() - clock_->monotonicNow(), 10s);
    EXPECT_EQ(forge_->callCount(Operation::activity), 2u);  // one by watch creation, one by the pass

    // A second start keeps the running loop and its interval.
    poller().start(60s);
    EXPECT_EQ(clock_->sleeperCount(), 1u);
    EXPECT_EQ(*clock_->nextDeadline() - clock_->monotonicNow(), 10s);

    // Advancing by exactly the interval wakes the loop for one more pass, after which it sleeps
    // again.
    clock_->advance(10s);
    ASSERT_TRUE(clock_->waitForSleepers(1));
    EXPECT_EQ(forge_->callCount(Operation::activity), 3u);

    // Stopped while sleeping: no further pass; a later start begins a fresh loop with a pass.
    poller().stop();
    EXPECT_FALSE(poller().isPolling());
    EXPECT_EQ(clock_->sleeperCount(), 0u);
    EXPECT_EQ(forge_->callCount(Operation::activity), 3u);
    // Stopping a poller that is already stopped has to be harmless.
    poller().stop();
    poller().start(30s);
    ASSERT_TRUE(clock_->waitForSleepers(1));
    EXPECT_EQ(forge_->callCount(Operation::activity), 4u);
    EXPECT_EQ(*clock_->nextDeadline() - clock_->monotonicNow(), 30s);
}

// Zero and 500 ms are raised to the minimum of 1 s given to the constructor, and 1 s itself is
// kept. Each interval gets its own poller, because a running loop ignores a second start.
TEST_F(WatchPollerTest, ShortIntervalsAreRaisedToTheMinimum) {
    start();
    for (const auto interval :
         {std::chrono::steady_clock::duration(0), std::chrono::steady_clock::duration(500ms),
          std::chrono::steady_clock::duration(1s)}) {
        WatchPoller poller(engine_, clock_, 1s);
        poller.start(interval);
        ASSERT_TRUE(clock_->waitForSleepers(1));
        EXPECT_EQ(*clock_->nextDeadline() - clock_->monotonicNow(), 1s);
        poller.stop();
    }
}

// The held call is not released, so stop() can return only if it cancels the fetch. The loop must
// then end without going to sleep.
TEST_F(WatchPollerTest, StopDuringAFetchCancelsTheCallAndEndsTheLoop) {
    const Watch watch = watchPullRequest();
    forge_->hold(Operation::activity);
    poller().start(60s);
    forge_->waitUntilHeld(Operation::activity);

    poller().stop();
    EXPECT_FALSE(poller().isPolling());
    EXPECT_EQ(clock_->sleeperCount(), 0u);
    // One call came from creating the watch and one from the cancelled pass, which changed nothing
    // in the watch.
    EXPECT_EQ(forge_->callCount(Operation::activity), 2u);
    // The engine goes on serving.
    EXPECT_EQ(engine().findWatch(watch.id), watch);
}

TEST_F(WatchPollerTest, LoopEndsWhenTheEngineIsGone) {
    start();
    WatchPoller poller(engine_, clock_);
    poller.start(10s);
    ASSERT_TRUE(clock_->waitForSleepers(1));
    // Drops the fixture's reference while the loop sleeps. The advance then wakes the loop with no
    // engine to poll, and stop() must still return.
    engine_.reset();
    clock_->advance(10s);
    poller.stop();
    EXPECT_FALSE(poller.isPolling());
}

}  // namespace
}  // namespace tarnwell::testing
