/*
 * Checks how the engine batches its saves: changes committed while a save is running share the
 * next one, a change is announced after the save that holds it, and a failed save takes down what
 * was staged on it. SaveGate sits in the engine's file hook and stops the writer, so a test can
 * stage commits at a known moment and count the files replaced. The parameterized tests run
 * through both commit paths; the remaining test brings a hook of its own, which stops at the
 * release of the replaced file.
 */
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include "TarnwellCore/Support/FileError.h"
#include "WatchEngineFixture.h"

namespace tarnwell::testing {
namespace {

// Holds the engine's writer inside a save until released, optionally failing that save.
struct SaveGate {
    // Counts at the replace step, so a save that fails earlier isn't counted. `failing` is read
    // after the wait, so a test can decide a held save's outcome up to the moment it calls
    // release().
    FileFaultHook hook() {
        return [this](FileStep step) {
            std::unique_lock lock(mutex);
            if (step == FileStep::replace) ++replaced;
            if (step != FileStep::writeTemporary) return 0;
            if (holding) {
                inside = true;
                changed.notify_all();
                changed.wait(lock, [&] { return !holding; });
            }
            return failing ? EIO : 0;
        };
    }
    void hold() {
        std::lock_guard lock(mutex);
        holding = true;
    }
    // `inside` is never set back, so this waits for the first held save only; after a second hold
    // on the same gate it would return at once.
    void awaitInside() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inside; });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            holding = false;
        }
        changed.notify_all();
    }
    int replacedCount() {
        std::lock_guard lock(mutex);
        return replaced;
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool inside = false;
    bool failing = false;
    int replaced = 0;
};

// How a test appends its events: in place, or through a changed copy of the whole state.
enum class CommitPath { inPlace, copyingState };

class WatchGroupCommitTest : public WatchEngineFixture, public ::testing::WithParamInterface<CommitPath> {
  protected:
    void SetUp() override {
        WatchEngineFixture::SetUp();
        storeState(WatchStoreState{{watch_}, {}, 0, {}});
    }

    // `foldDelay` is how long a delivery stamp waits for another save to carry it before it gets
    // one of its own.
    void startGated(std::chrono::steady_clock::duration foldDelay = std::chrono::milliseconds(5)) {
        engine_ = std::make_shared<WatchEngine>(ForgeClients{}, dir_, clock_, gate_.hook(), foldDelay);
        changes_ = engine_->changes();
    }

    // Appends one event as a poll pass does; `staged` runs once it is staged, before its save.
    void appendEvent(const std::function<void()>& staged = {}) {
        engine_->isolated([&](WatchEngine::Isolated& access) {
            if (GetParam() == CommitPath::inPlace) {
                // The 0 is only a filler: on this path the engine numbers the event, as the 1 to 7
                // expected below shows.
                access.commitEvents({makeEvent(0, watch_)});
            } else {
                // This path numbers the event itself, so the state it copies has to include
                // changes that are staged but not saved yet. Taken from the state on disk, two
                // commits waiting together would get the same number.
                auto next = access.state();
                next.lastSeq += 1;
                next.events.push_back(makeEvent(next.lastSeq, watch_));
                const auto event = next.events.back();
                access.commitState(std::move(next), {WatchChange::Event{event}});
            }
            if (staged) staged();
        });
    }

    std::vector<std::int64_t> announcedEvents() {
        std::vector<std::int64_t> seqs;
        for (const auto& change : drain(*changes_)) {
            if (const auto* event = std::get_if<WatchChange::Event>(&change.value)) seqs.push_back(event->event.seq);
        }
        return seqs;
    }

    const Watch watch_ = makeWatch("w_a", githubKey(1));
    SaveGate gate_;
    std::shared_ptr<Channel<WatchChange>> changes_;
};

TEST_P(WatchGroupCommitTest, CommitsStagedDuringASaveShareTheNextOneAndAreAnnouncedInOrder) {
    startGated();
    gate_.hold();
    std::thread first([&] { appendEvent(); });
    gate_.awaitInside();

    // Nothing of a change is visible to readers, or announced, before it is on disk.
    EXPECT_EQ(engine_->lastSeq(), 0);

    constexpr int later = 6;
    std::latch staged(later);
    std::vector<std::thread> others;
    for (int i = 0; i < later; ++i) others.emplace_back([&] { appendEvent([&] { staged.count_down(); }); });
    // Returns while the first save is still held, so staging a commit doesn't wait for the running
    // save; if it did, the test would hang here.
    staged.wait();
    EXPECT_TRUE(announcedEvents().empty());

    gate_.release();
    first.join();
    for (auto& thread : others) thread.join();

    // One replace for event 1 and one for the six events staged behind it; a save per commit would
    // make 7.
    EXPECT_EQ(gate_.replacedCount(), 2);
    EXPECT_EQ(announcedEvents(), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(storedState().lastSeq, 7);
    EXPECT_EQ(engine_->lastSeq(), 7);
}

TEST_P(WatchGroupCommitTest, FailedSaveFailsEveryChangeStagedOnTopOfIt) {
    startGated();
    gate_.hold();
    gate_.failing = true;
    std::thread first([&] { EXPECT_THROW(appendEvent(), FileError); });
    gate_.awaitInside();
    std::latch staged(1);
    // Staged on a state that already holds the first event, which never reaches the disk, so this
    // commit has to fail with it.
    std::thread second([&] { EXPECT_THROW(appendEvent([&] { staged.count_down(); }), FileError); });
    staged.wait();
    gate_.release();
    first.join();
    second.join();

    EXPECT_TRUE(announcedEvents().empty());
    EXPECT_EQ(engine_->lastSeq(), 0);
    EXPECT_TRUE(storedState().events.empty());

    // Numbering goes on from what is on disk.
    gate_.failing = false;
    // The two failed events would have been 1 and 2; the next one is 1 again, not 3.
    appendEvent();
    EXPECT_EQ(announcedEvents(), std::vector<std::int64_t>{1});
    EXPECT_EQ(storedState().lastSeq, 1);
}

TEST_P(WatchGroupCommitTest, DeliveryStampsRideAlongWithTheNextSaveAndAreSavedAtShutdown) {
    // Long enough that no stamp gets a save of its own during the test.
    startGated(std::chrono::hours(1));
    appendEvent();
    engine_->recordDelivery(1);
    EXPECT_EQ(gate_.replacedCount(), 1);

    // The five seconds tell the time of delivery from the time of the save: the first stamp is
    // 800'000'000, when recordDelivery ran, though it is written at 800'000'005.
    clock_->advance(std::chrono::seconds(5));
    appendEvent();
    EXPECT_EQ(gate_.replacedCount(), 2);
    auto stored = storedState().events;
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].deliveredAt, Date{800'000'000});
    EXPECT_EQ(stored[1].deliveredAt, std::nullopt);
    // Announced after the save that wrote them, behind the event saved with them.
    const auto changes = drain(*changes_);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<WatchChange::Event>(changes[1].value));
    EXPECT_TRUE(std::holds_alternative<WatchChange::DeliveriesChanged>(changes[2].value));

    engine_->recordDelivery(2);
    // No later commit can carry this stamp and a save of its own is an hour off, so destroying the
    // engine has to write it.
    engine_.reset();
    stored = storedState().events;
    EXPECT_EQ(stored[1].deliveredAt, Date{800'000'005});
}

// Freeing the blocks of the "watches.json" a save replaced takes the file system a few milliseconds for a
// large store; the save's callers are told it is done first, and the old file goes afterwards.
TEST_F(WatchEngineFixture, CallersOfASaveAreToldBeforeTheReplacedFileIsLetGo) {
    storeState(WatchStoreState{{makeWatch("w_a", githubKey(1))}, {}, 0, {}});
    const std::string before = readFile(dir_ / "watches.json");
    std::mutex mutex;
    std::condition_variable changed;
    bool releasing = false;
    bool letGo = false;
    engine_ = std::make_shared<WatchEngine>(ForgeClients{}, dir_, clock_, [&](FileStep step) {
        if (step != FileStep::releaseReplaced) return 0;
        std::unique_lock lock(mutex);
        releasing = true;
        changed.notify_all();
        changed.wait(lock, [&] { return letGo; });
        return 0;
    });
    // The hook waits without a time limit until this runs. The checks before the call are
    // therefore EXPECTs: an ASSERT would leave the test early with the writer still blocked.
    const auto finish = [&] {
        {
            std::lock_guard lock(mutex);
            letGo = true;
        }
        changed.notify_all();
    };
    auto noted = std::async(std::launch::async, [&] { return engine_->setNotes("w_a", "Rebase first"); });
    const bool returned = noted.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(returned);
    bool reachedRelease = false;
    {
        std::unique_lock lock(mutex);
        reachedRelease = changed.wait_for(lock, std::chrono::seconds(20), [&] { return releasing; });
    }
    EXPECT_TRUE(reachedRelease);
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        const auto name = entry.path().filename().string();
        if (name != "watches.json" && readFile(entry.path()) == before) others.push_back(name);
    }
    EXPECT_EQ(others.size(), reachedRelease ? 1u : 0u);
    finish();
    EXPECT_EQ(noted.get().notes, "Rebase first");
    // The hook refers to locals of this test, so the engine must be gone before the body ends. The
    // replaced file has to be gone by then as well.
    engine_.reset();
    EXPECT_EQ(directoryNames(), std::vector<std::string>{"watches.json"});
    EXPECT_EQ(storedState().watches.at(0).notes, "Rebase first");
}

// Runs each TEST_P above once per path; the lambda names the runs, which would otherwise be
// numbered 0 and 1.
INSTANTIATE_TEST_SUITE_P(Paths, WatchGroupCommitTest,
                         ::testing::Values(CommitPath::inPlace, CommitPath::copyingState),
                         [](const auto& info) {
                             return info.param == CommitPath::inPlace ? "InPlace" : "CopyingState";
                         });

}  // namespace
}  // namespace tarnwell::testing
