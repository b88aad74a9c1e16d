#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "WatchEngineFixture.h"

namespace tarnwell::testing {
namespace {

class WatchEventQueriesTest : public WatchEngineFixture {
  protected:
    void SetUp() override {
        WatchEngineFixture::SetUp();
        storeState(WatchStoreState{
            {a_, b_},
            {makeEvent(2, a_), makeEvent(5, a_), makeEvent(6, b_), makeEvent(8, a_), makeEvent(9, a_)},
            9,
            {}});
        changes_ = engine().changes();
    }

    std::optional<Date> deliveredAt(std::int64_t seq) {
        for (const auto& event : engine().flushAndFilterEvents(std::nullopt, std::nullopt)) {
            if (event.seq == seq) return event.deliveredAt;
        }
        ADD_FAILURE() << "no event " << seq;
        return std::nullopt;
    }

    // Records the deliveries while the engine is busy, so one flush finds them all.
    void recordBurst(const std::vector<std::pair<std::int64_t, Date>>& deliveries) {
        engine().isolated([&](WatchEngine::Isolated&) {
            for (const auto& [seq, at] : deliveries) {
                clock_->setNow(at);
                engine().recordDelivery(seq);
            }
        });
    }

    void awaitDeliveriesChanged() {
        const auto change = changes_->pop({});
        ASSERT_TRUE(change);
        EXPECT_TRUE(std::holds_alternative<WatchChange::DeliveriesChanged>(change->value));
    }

    const Watch a_ = makeWatch("w_a", githubKey(1));
    const Watch b_ = makeWatch("w_b", githubKey(2));
    std::shared_ptr<Channel<WatchChange>> changes_;
    const Date t0_{800'000'000};
};

TEST_F(WatchEventQueriesTest, EventsReturnsWhatFollowsAndMarksItDelivered) {
    clock_->setNow(t0_);
    const auto page = engine().events(5, std::nullopt);
    EXPECT_EQ(seqsOf(page.events), (std::vector<std::int64_t>{6, 8, 9}));
    EXPECT_EQ(page.lastSeq, 9);
    for (const auto& event : page.events) EXPECT_EQ(event.deliveredAt, std::nullopt);

    for (const auto& event : storedState().events) {
        EXPECT_EQ(event.deliveredAt, event.seq > 5 ? std::optional(t0_) : std::nullopt) << event.seq;
    }
    awaitDeliveriesChanged();

    clock_->advance(std::chrono::seconds(60));
    const auto again = engine().events(5, std::nullopt);
    for (const auto& event : again.events) EXPECT_EQ(event.deliveredAt, t0_);

    const auto none = engine().events(std::nullopt, WatchIDs{});
    EXPECT_TRUE(none.events.empty());
    EXPECT_EQ(none.lastSeq, 9);
    EXPECT_EQ(seqsOf(engine().events(std::nullopt, WatchIDs{"w_b"}).events), std::vector<std::int64_t>{6});
}

// An events call that would change nothing is answered at once from what is saved; one that would have
// to save (an undelivered event to hand out, a stamp waiting, a save under way) is declined untouched.
// A query and a note each replace only the records they change: the rest of "watches.json" keeps its
// records, neither copied nor encoded again, however many watches and events there are.
TEST_F(WatchEventQueriesTest, QueriesAndNotesReplaceOnlyTheRecordsTheyChange) {
    struct Records {
        std::vector<const void*> watches;
        std::vector<const void*> events;
    };
    const auto saved = [&] {
        Records records;
        EXPECT_TRUE(engine().whenSettled([&](const StoreContent& store) {
            for (const auto& record : store.watches) records.watches.push_back(record.get());
            for (const auto& record : store.events) records.events.push_back(record.get());
            return true;
        }));
        return records;
    };
    const Records before = saved();

    clock_->setNow(t0_);
    EXPECT_EQ(seqsOf(engine().events(6, std::nullopt).events), (std::vector<std::int64_t>{8, 9}));
    const Records queried = saved();
    EXPECT_EQ(queried.watches, before.watches);
    ASSERT_EQ(queried.events.size(), 5u);
    for (std::size_t index = 0; index < 5; ++index) {
        SCOPED_TRACE(index);
        // Events 8 and 9 were stamped delivered.
        EXPECT_EQ(queried.events[index] == before.events[index], index < 3);
    }

    EXPECT_EQ(engine().setNotes("w_b", "Rebase first").notes, "Rebase first");
    const Records noted = saved();
    EXPECT_EQ(noted.events, queried.events);
    EXPECT_EQ(noted.watches[0], before.watches[0]);
    EXPECT_NE(noted.watches[1], before.watches[1]);
    EXPECT_EQ(engine().watches(), (std::vector<Watch>{a_, [&] {
                                                          Watch b = b_;
                                                          b.notes = "Rebase first";
                                                          return b;
                                                      }()}));
}

TEST_F(WatchEventQueriesTest, EventsAtOnceAnswersOnlyWhatNeedsNoSave) {
    const std::string before = readFile(dir_ / "watches.json");
    EXPECT_EQ(engine().eventsAtOnce(std::nullopt, WatchIDs{b_.id}), std::nullopt);
    EXPECT_EQ(engine().eventsAtOnce(8, std::nullopt), std::nullopt);
    EXPECT_EQ(readFile(dir_ / "watches.json"), before);
    EXPECT_TRUE(drain(*changes_).empty());

    const auto nothing = engine().eventsAtOnce(9, std::nullopt);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->events.empty());
    EXPECT_EQ(nothing->lastSeq, 9);

    clock_->setNow(t0_);
    engine().events(std::nullopt, WatchIDs{b_.id});
    const auto full = engine().events(std::nullopt, WatchIDs{b_.id});
    const auto atOnce = engine().eventsAtOnce(std::nullopt, WatchIDs{b_.id});
    ASSERT_TRUE(atOnce);
    EXPECT_EQ(atOnce->events, full.events);
    EXPECT_EQ(atOnce->lastSeq, 9);
    EXPECT_EQ(atOnce->events.at(0).deliveredAt, t0_);

    // A delivery stamp waits for its save: declined until it is on disk.
    engine().recordDelivery(2);
    EXPECT_EQ(engine().eventsAtOnce(std::nullopt, WatchIDs{b_.id}), std::nullopt);
    engine().flushAndFilterEvents(std::nullopt, std::nullopt);
    EXPECT_TRUE(engine().eventsAtOnce(std::nullopt, WatchIDs{b_.id}));
}

// A save under way (here the notes of w_b, held in its flush) delays only the queries that must save or
// that would read what it changes: a page of events delivered on disk is answered from disk meanwhile, by
// the I/O thread's path and by the worker's, and plain readers see the watches as saved.
TEST_F(WatchEventQueriesTest, QueriesThatNeedNoSaveDoNotWaitForOneUnderWay) {
    engine_.reset();
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool writing = false;
    bool released = false;
    auto engine = std::make_shared<WatchEngine>(ForgeClients{}, dir_, clock_, [&](FileStep step) {
        if (step != FileStep::syncTemporary) return 0;
        std::unique_lock lock(mutex);
        if (!holding) return 0;
        writing = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        return 0;
    });
    clock_->setNow(t0_);
    engine->markDelivered({2, 5, 6});
    {
        std::lock_guard lock(mutex);
        holding = true;
    }
    std::thread noter([&] { engine->setNotes("w_b", "Rebase first"); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return writing; });
    }
    const auto release = [&] {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    };
    // Released however the checks below end, so the noter can finish.
    struct Release {
        decltype(release)& run;
        std::thread& noter;
        ~Release() {
            run();
            if (noter.joinable()) noter.join();
        }
    } releaseAtEnd{release, noter};
    EXPECT_FALSE(engine->whenSettled([](const StoreContent&) { return true; }));

    const auto atOnce = engine->eventsAtOnce(std::nullopt, WatchIDs{b_.id});
    EXPECT_TRUE(atOnce);
    if (atOnce) {
        EXPECT_EQ(seqsOf(atOnce->events), std::vector<std::int64_t>{6});
        EXPECT_EQ(atOnce->events.at(0).deliveredAt, t0_);
        EXPECT_EQ(atOnce->lastSeq, 9);
    }
    auto queried = std::async(std::launch::async, [&] { return engine->events(1, WatchIDs{a_.id}); });
    // Events 8 and 9 have never been handed out: that page must save their stamps, so it waits.
    EXPECT_EQ(engine->eventsAtOnce(1, WatchIDs{a_.id}), std::nullopt);
    auto delivered = std::async(std::launch::async, [&] { return engine->events(4, WatchIDs{b_.id}); });
    const bool answeredDuringSave = delivered.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(answeredDuringSave);
    EXPECT_EQ(engine->watches().at(1).notes, b_.notes);
    release();
    noter.join();
    EXPECT_EQ(seqsOf(delivered.get().events), std::vector<std::int64_t>{6});
    const auto page = queried.get();
    EXPECT_EQ(seqsOf(page.events), (std::vector<std::int64_t>{2, 5, 8, 9}));
    EXPECT_EQ(page.events[2].deliveredAt, std::nullopt);
    EXPECT_EQ(engine->watches().at(1).notes, "Rebase first");
}

TEST_F(WatchEventQueriesTest, BurstOfDeliveriesIsSavedOnceWithTheEarliestTimes) {
    const int savesBefore = saves_.replaced;
    recordBurst({{2, t0_.addingSeconds(5)}, {2, t0_.addingSeconds(1)}, {5, t0_}, {6, t0_}, {404, t0_}});
    awaitDeliveriesChanged();

    EXPECT_EQ(saves_.replaced, savesBefore + 1);
    const auto stored = storedState().events;
    EXPECT_EQ(stored[0].deliveredAt, t0_.addingSeconds(1));
    EXPECT_EQ(stored[1].deliveredAt, t0_);
    EXPECT_EQ(stored[2].deliveredAt, t0_);
    EXPECT_EQ(stored[3].deliveredAt, std::nullopt);
    EXPECT_EQ(
        engine().isolated([](WatchEngine::Isolated& e) { return e.pendingDeliveries().snapshot().stamps; }),
        DeliveryStamps{});

    // A later push of a delivered event keeps the first time, and changes nothing worth saving.
    recordBurst({{2, t0_.addingSeconds(300)}});
    engine().markDelivered({});
    EXPECT_EQ(deliveredAt(2), t0_.addingSeconds(1));
    EXPECT_EQ(saves_.replaced, savesBefore + 1);
}

TEST_F(WatchEventQueriesTest, DeliveriesSurviveAFailedFlush) {
    saves_.failSaves = true;
    const int attempts = saves_.attemptCount();
    recordBurst({{2, t0_}, {5, t0_}});
    saves_.waitForAttempts(attempts + 1);

    // Still undelivered in memory, and the query that failed to save as well reports them so.
    EXPECT_EQ(seqsOf(engine().undeliveredEvents({"w_a"})), (std::vector<std::int64_t>{2, 5, 8, 9}));
    EXPECT_EQ(storedState().events[0].deliveredAt, std::nullopt);

    saves_.failSaves = false;
    clock_->setNow(t0_.addingSeconds(100));
    const auto page = engine().events(std::nullopt, WatchIDs{"w_a"});
    ASSERT_EQ(page.events.size(), 4u);
    EXPECT_EQ(page.events[0].deliveredAt, t0_);
    EXPECT_EQ(page.events[1].deliveredAt, t0_);
    EXPECT_EQ(page.events[2].deliveredAt, std::nullopt);
    const auto stored = storedState().events;
    EXPECT_EQ(stored[0].deliveredAt, t0_);
    EXPECT_EQ(stored[1].deliveredAt, t0_);
    EXPECT_EQ(stored[3].deliveredAt, t0_.addingSeconds(100));
}

TEST_F(WatchEventQueriesTest, UndeliveredAndRecentEvents) {
    recordBurst({{5, t0_}});
    // The stamp is applied whether or not the flush has run yet.
    EXPECT_EQ(seqsOf(engine().undeliveredEvents({"w_a", "w_b"})), (std::vector<std::int64_t>{2, 6, 8, 9}));
    EXPECT_TRUE(engine().undeliveredEvents({}).empty());

    EXPECT_EQ(seqsOf(engine().recentEvents("w_a", 3)), (std::vector<std::int64_t>{5, 8, 9}));
    EXPECT_EQ(seqsOf(engine().recentEvents("w_a", 10)), (std::vector<std::int64_t>{2, 5, 8, 9}));
    EXPECT_TRUE(engine().recentEvents("w_a", 0).empty());
    EXPECT_TRUE(engine().recentEvents("w_a", -1).empty());
    EXPECT_TRUE(engine().recentEvents("W_A", 3).empty());
}

TEST_F(WatchEventQueriesTest, MarkDeliveredAndUndelivered) {
    clock_->setNow(t0_);
    engine().markDelivered({2, 6, 77});
    EXPECT_EQ(deliveredAt(2), t0_);
    clock_->advance(std::chrono::seconds(1));
    engine().markDelivered({2});
    EXPECT_EQ(deliveredAt(2), t0_);

    engine().markUndelivered({2, 9});
    EXPECT_EQ(deliveredAt(2), std::nullopt);
    EXPECT_EQ(deliveredAt(6), t0_);
    EXPECT_EQ(storedState().events[0].deliveredAt, std::nullopt);

    // Nothing to change: nothing saved.
    const int saves = saves_.replaced;
    engine().markUndelivered({2, 9});
    EXPECT_EQ(saves_.replaced, saves);
}

TEST(DeliveryBuildingBlocks, StampsFlagsAndRestore) {
    const auto watch = makeWatch("w_a", githubKey(1));
    const Date early{100};
    const Date late{200};
    WorkingState working;
    working.state = WatchStoreState{{watch}, {makeEvent(1, watch), makeEvent(2, watch, early)}, 2, {}};
    working.takenStamps = {{1, early}};

    stampDelivered({1}, late, false, working);
    EXPECT_EQ(working.takenStamps.at(1), early);
    EXPECT_EQ(working.state.events[0].deliveredAt, late);
    EXPECT_TRUE(working.changed);
    stampDelivered({1}, late, true, working);
    EXPECT_EQ(working.takenStamps.at(1), late);

    EXPECT_TRUE(clearDelivered({1, 2}, working));
    EXPECT_FALSE(clearDelivered({1, 2}, working));
    EXPECT_TRUE(setResendFlags({1, 2}, {2}, working));
    EXPECT_FALSE(working.state.events[0].resendRequested);
    EXPECT_TRUE(working.state.events[1].resendRequested);
    EXPECT_FALSE(setResendFlags({}, {}, working));
    EXPECT_TRUE(working.state.events[1].resendRequested);
    // A flagged event with a delivery time is not undelivered.
    working.state.events[1].deliveredAt = late;
    EXPECT_EQ(seqsOf(undelivered(working.state.events, {"w_a"})), std::vector<std::int64_t>{1});

    PendingDeliveries pending;
    EXPECT_TRUE(pending.record(1, late));
    EXPECT_FALSE(pending.record(1, early));
    pending.restore({{1, late}, {2, late}});
    EXPECT_TRUE(pending.snapshot().flushScheduled);
    EXPECT_EQ(pending.takeAll(), (DeliveryStamps{{1, early}, {2, late}}));
    EXPECT_FALSE(pending.snapshot().flushScheduled);
    EXPECT_TRUE(pending.record(3, late));
}

}  // namespace
}  // namespace tarnwell::testing
