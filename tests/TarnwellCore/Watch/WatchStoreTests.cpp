/*
 * Checks how the engine loads, repairs, prunes and saves its three files, "watches.json",
 * "added.json" and "finished.json". Most tests write files by hand or through a store, start the
 * engine on them, and compare its lists with what is then on disk. One rule runs through many of
 * them: sequence numbers must not go back, whether a file is damaged, events are pruned or a
 * commit carries a lower number. The last test forks processes that save without pause and kills
 * them, to show that a restart finds whole files and removes the leftovers.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "TarnwellCore/Watch/WatchStoreLoading.h"
#include "WatchEngineFixture.h"

namespace tarnwell::testing {
namespace {

// The fixture's clock: 800,000,000 s after 2001 is 1,778,307,200 s after 1970.
constexpr std::int64_t clockMilliseconds = 1'778'307'200'000;
// The same instant in whole seconds. Damage found twice within one second therefore leads to the
// same name, which a test below provokes.
const std::string quarantineSuffix = ".corrupt-1778307200";

class WatchStoreTest : public WatchEngineFixture {};

// Reading must not create files: the directory is still empty after the engine has started and
// answered.
TEST_F(WatchStoreTest, MissingFilesStartEmptyAndWriteNothing) {
    EXPECT_TRUE(engine().watches().empty());
    EXPECT_EQ(engine().lastSeq(), 0);
    EXPECT_TRUE(engine().added().empty());
    EXPECT_TRUE(engine().finished().empty());
    EXPECT_TRUE(directoryNames().empty());
}

// A damaged file is moved aside with its bytes unchanged, and its list starts empty. For
// "watches.json" the next numbers start from the clock or from a lastSeq that can still be read,
// whichever is higher, so 5 gives way to the clock's milliseconds.
TEST_F(WatchStoreTest, DamagedFilesAreQuarantinedAndSequenceNumbersNeverGoBack) {
    struct Case {
        std::string name;
        std::string file;
        std::string content;
        std::int64_t expectedLastSeq;
    };
    const std::string validStore = R"({"watches": [], "events": [], "lastSeq": 42})";
    const Case cases[] = {
        {"empty watches file", "watches.json", "", clockMilliseconds},
        {"garbage watches file", "watches.json", "{not json", clockMilliseconds},
        {"readable lastSeq below the clock", "watches.json", R"({"lastSeq": 5, "watches": 3})",
         clockMilliseconds},
        // The clock is capped at 1e15 ms, so a higher floor wins.
        {"readable lastSeq above the clock cap", "watches.json",
         R"({"lastSeq": 2000000000000001, "watches": "x"})", 2'000'000'000'000'001},
        {"damaged added file", "added.json", R"([{"key": 1}])", 42},
        {"damaged finished file", "finished.json", "[", 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The engine is let go before its directory is removed, and each case begins with an empty
        // one.
        engine_.reset();
        fs::remove_all(dir_);
        // When another file is the damaged one, a valid store with lastSeq 42 shows that the
        // damage does not touch the watches or their numbering.
        if (c.file != "watches.json") writeFile("watches.json", validStore);
        writeFile(c.file, c.content);

        start();

        EXPECT_EQ(engine().lastSeq(), c.expectedLastSeq);
        EXPECT_TRUE(engine().watches().empty());
        EXPECT_TRUE(engine().added().empty());
        EXPECT_TRUE(engine().finished().empty());
        const auto quarantined = dir_ / (c.file + quarantineSuffix);
        ASSERT_TRUE(fs::exists(quarantined));
        EXPECT_EQ(readFile(quarantined), c.content);
        if (c.file == "watches.json") {
            // The fresh state is saved at once, so the raised floor survives another restart.
            EXPECT_EQ(storedState().lastSeq, c.expectedLastSeq);
        } else {
            // Only "watches.json" is rewritten at start-up.
            EXPECT_FALSE(fs::exists(dir_ / c.file));
        }
        // On this second start the damaged file is gone from its place, so nothing is repaired and
        // the number must come out the same.
        start();
        EXPECT_EQ(engine().lastSeq(), c.expectedLastSeq);
    }
}

// The plain quarantine name is taken by the first copy, so the second gets eight hexadecimal
// digits added. Overwriting the first copy would lose data that might still be recovered by hand.
TEST_F(WatchStoreTest, SecondDamageWithinOneSecondKeepsTheFirstQuarantinedCopy) {
    writeFile("watches.json", "first damage");
    start();
    writeFile("watches.json", "second damage");
    // Half a second moves the clock, but not its whole second, so both copies want the same
    // suffix.
    clock_->advance(std::chrono::milliseconds(500));
    start();

    const auto names = directoryNames();
    // The fresh file and two copies. Each name is a prefix of the next, so sorted order fixes what
    // the indices mean.
    ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
    EXPECT_EQ(names[0], "watches.json");
    EXPECT_EQ(names[1], "watches.json" + quarantineSuffix);
    EXPECT_TRUE(std::regex_match(names[2], std::regex("watches\\.json\\.corrupt-1778307200-[0-9a-f]{8}")))
        << names[2];
    EXPECT_EQ(readFile(dir_ / names[1]), "first damage");
    EXPECT_EQ(readFile(dir_ / names[2]), "second damage");
}

// The stored lastSeq of 7 lies below the events 8 and 9, so loading raises it to 9; otherwise the
// next event would repeat the number 8.
TEST_F(WatchStoreTest, ReconstructsStoredStateAndRaisesLastSeqToTheStoredEvents) {
    const auto watch = makeWatch("w_0123456789", githubKey(1));
    WatchStoreState state{{watch}, {makeEvent(8, watch), makeEvent(9, watch, Date{1})}, 7, {"w_0123456789"}};
    storeState(state);
    writeFile("added.json", R"([{"key": {"forge": "github", "host": "github.com", "repo": "octo/widgets",
        "number": 2}, "nodeID": "N2", "addedAt": 799999000}])");

    start();

    EXPECT_EQ(engine().watches(), state.watches);
    EXPECT_EQ(engine().lastSeq(), 9);
    EXPECT_EQ(engine().flushAndFilterEvents(std::nullopt, std::nullopt), state.events);
    ASSERT_EQ(engine().added().size(), 1u);
    EXPECT_EQ(engine().added()[0].key, githubKey(2));
    // Repository names match without regard to letter case.
    EXPECT_TRUE(engine().isAdded(githubKey(2, "OCTO/Widgets")));
}

// What was read at start-up is let go once changed and saved: a long-running engine holds each watch once,
// not also as it was loaded.
TEST_F(WatchStoreTest, LoadedRecordsAreFreedOnceTheirWatchesChange) {
    const auto first = makeWatch("w_0000000001", githubKey(1));
    const auto second = makeWatch("w_0000000002", githubKey(2));
    storeState(WatchStoreState{{first, second}, {makeEvent(1, first)}, 1, {}});
    start();
    // Weak pointers watch the loaded records without owning them; a shared pointer here would
    // itself keep them alive and the check could not pass.
    std::vector<std::weak_ptr<const EncodedRecord<Watch>>> loaded;
    for (const auto& record : engine().watchRecords()) loaded.push_back(record);
    ASSERT_EQ(loaded.size(), 2u);

    engine().setNotes(first.id, "First changed.");
    engine().setNotes(second.id, "Second changed.");

    // Confirms that the second change has reached the disk, since a loaded record may go once its
    // replacement is saved.
    ASSERT_EQ(storedState().watches.at(1).notes, "Second changed.");
    for (const auto& record : loaded) EXPECT_TRUE(record.expired()) << "a loaded record is still held";
}

TEST_F(WatchStoreTest, SavesAfterLoadingAnOlderFileWriteTheWholeStateInTheFileFormat) {
    // Compact, keys unsorted, and without the keys that older versions did not write.
    writeFile("watches.json", R"({"lastSeq": 4, "watches": [{"id": "w_a", "key": {"forge": "github",
        "host": "github.com", "repo": "octo/widgets", "number": 1}, "nodeID": "PR_1",
        "url": "https://github.com/octo/widgets/pull/1", "title": "Change", "createdAt": 700000000,
        "notes": "a/b", "seenCommentIDs": [], "commentDigests": {}, "state": "active", "commands": [],
        "hasConflicts": false}], "events": [{"seq": 4, "watchID": "w_a", "key": {"forge": "github",
        "host": "github.com", "repo": "octo/widgets", "number": 1},
        "url": "https://github.com/octo/widgets/pull/1", "kind": {"type": "conflicts"}, "at": 700000000}]})");
    // Parsed before the first use of the engine, so the expected state comes from the file as it
    // was written above.
    const auto loaded =
        fromJSON<WatchStoreState>(parseJSON(readFile(dir_ / "watches.json")), DateStyle::secondsSince2001);

    // The event is passed in with number 0, and the commit assigns lastSeq + 1 = 5.
    const auto appended = engine().isolated([&](WatchEngine::Isolated& access) {
        return access.commitEvents({makeEvent(0, loaded.watches[0])});
    });
    engine().recordDelivery(5);
    // When this returns the delivery time must be on disk, because the comparison below reads the
    // file itself.
    engine().flushAndFilterEvents(std::nullopt, std::nullopt);

    // The file must equal the whole state in the current format, byte for byte. A save that added
    // the new event to the old text would keep the compact layout and the unsorted keys.
    auto expected = loaded;
    expected.events.push_back(appended.at(0));
    expected.events.back().deliveredAt = clock_->now();
    expected.lastSeq = 5;
    EXPECT_EQ(appended[0].seq, 5);
    EXPECT_EQ(readFile(dir_ / "watches.json"),
              writeJSON(toJSON(expected, DateStyle::secondsSince2001), JSONStyle::file));
}

// Files without the key, or with null for it, load as having no unseeded watches, so stored state
// from before the key existed stays readable.
TEST_F(WatchStoreTest, UnseededIDsMayBeMissingOrNullAndAreWrittenSorted) {
    for (const std::string tail : {"", R"(, "unseededWatchIDs": null)"}) {
        const auto value = parseJSON(R"({"watches": [], "events": [], "lastSeq": 3)" + tail + "}");
        EXPECT_TRUE(fromJSON<WatchStoreState>(value, DateStyle::secondsSince2001).unseededWatchIDs.empty());
    }
    // The IDs go in as b, a and come out as a, b, which makes the text the same for equal states.
    WatchStoreState state;
    state.unseededWatchIDs = {"w_b", "w_a"};
    const auto json = toJSON(state, DateStyle::secondsSince2001);
    EXPECT_EQ(writeJSON(json, JSONStyle::ipcLine),
              R"({"events":[],"lastSeq":0,"unseededWatchIDs":["w_a","w_b"],"watches":[]})");
}

// An ended watch is kept for 604800 s: the one exactly that old stays and the one a second older
// goes. One that ended without a date stays too, as it has no age to judge.
TEST_F(WatchStoreTest, RetentionRemovesOldEndedWatchesAndKeepsTheNewestThousandEvents) {
    const Date now{800'000'000};
    const auto active = makeWatch("w_active", githubKey(1));
    const auto endedAtLimit =
        makeWatch("w_limit", githubKey(2), WatchState::merged, now.addingSeconds(-604800));
    const auto expired = makeWatch("w_expired", githubKey(3), WatchState::closed, now.addingSeconds(-604801));
    const auto endedWithoutDate = makeWatch("w_nodate", githubKey(4), WatchState::closed);

    WatchStoreState state{{active, endedAtLimit, expired, endedWithoutDate},
                          {makeEvent(1, expired), makeEvent(2, active)},
                          10,
                          {"w_expired", "w_active"}};
    // The result tells whether anything was removed. The expired watch takes its event 1 and its
    // unseeded ID with it, while lastSeq stays at 10; the second call finds nothing and returns
    // false.
    EXPECT_TRUE(WatchEngine::prune(state, now));
    EXPECT_EQ(state.watches, (std::vector<Watch>{active, endedAtLimit, endedWithoutDate}));
    EXPECT_EQ(seqsOf(state.events), std::vector<std::int64_t>{2});
    EXPECT_EQ(state.unseededWatchIDs, WatchIDs{"w_active"});
    EXPECT_EQ(state.lastSeq, 10);
    EXPECT_FALSE(WatchEngine::prune(state, now));

    // A thousand events are still within the limit. Event 1001 pushes out number 1, so the log
    // begins at 2, and lastSeq stays 2000 although the newest event is 1001.
    WatchStoreState log{{active}, {}, 2000, {}};
    for (std::int64_t seq = 1; seq <= 1000; ++seq) log.events.push_back(makeEvent(seq, active));
    EXPECT_FALSE(WatchEngine::prune(log, now));
    log.events.push_back(makeEvent(1001, active));
    EXPECT_TRUE(WatchEngine::prune(log, now));
    ASSERT_EQ(log.events.size(), 1000u);
    EXPECT_EQ(log.events.front().seq, 2);
    EXPECT_EQ(log.lastSeq, 2000);
}

// The engine prunes while it starts, and the files must show it as well as the lists in memory.
TEST_F(WatchStoreTest, StartUpPrunesAndAgesTheFinishedListOnDisk) {
    const Date now = clock_->now();
    const auto expired = makeWatch("w_expired", githubKey(3), WatchState::closed, now.addingSeconds(-700000));
    // The watch ended 700000 s ago, past the limit, so it and its event go. The number 4 stays in
    // use as lastSeq, and a later event can't receive it again.
    storeState(WatchStoreState{{expired}, {makeEvent(4, expired)}, 4, {}});
    const FinishedPullRequest old{githubKey(5), "N5", now.addingSeconds(-604801)};
    const FinishedPullRequest older{githubKey(6), "N6", now.addingSeconds(-100)};
    const FinishedPullRequest newest{githubKey(7), "N7", now.addingSeconds(-10)};
    // Stored out of order. Loading drops the entry one second over the limit and puts the other
    // two newest first.
    JSONFileStore<std::vector<FinishedPullRequest>>(dir_ / "finished.json").save({old, older, newest});

    start();

    EXPECT_TRUE(engine().watches().empty());
    EXPECT_EQ(storedState(), (WatchStoreState{{}, {}, 4, {}}));
    EXPECT_EQ(engine().finished(), (std::vector<FinishedPullRequest>{newest, older}));
    EXPECT_EQ(*JSONFileStore<std::vector<FinishedPullRequest>>(dir_ / "finished.json").load(),
              (std::vector<FinishedPullRequest>{newest, older}));
}

// A commit replaces the whole state, so a caller holding old data could bring back a lower number.
// The commit keeps 50 in memory and on disk although it was handed 3.
TEST_F(WatchStoreTest, CommitsNeverLowerLastSeq) {
    storeState(WatchStoreState{{}, {}, 50, {}});
    engine().isolated([](WatchEngine::Isolated& e) {
        auto next = e.state();
        next.lastSeq = 3;
        e.commitWatches(next);
    });
    EXPECT_EQ(engine().lastSeq(), 50);
    EXPECT_EQ(storedState().lastSeq, 50);
}

// The result serves as a floor for sequence numbers, so it has to stay in range for any date: 1e13
// s would be 1e16 ms and is cut to 1e15, and times before 1970 give 0. Infinity gives 0 and not
// the cap; converting it straight to an integer would be undefined in C++.
TEST(EpochMilliseconds, IsCappedAndNeverNegative) {
    EXPECT_EQ(epochMilliseconds(Date::fromUnixSeconds(1.5)), 1500);
    EXPECT_EQ(epochMilliseconds(Date::fromUnixSeconds(0)), 0);
    EXPECT_EQ(epochMilliseconds(Date::fromUnixSeconds(-5)), 0);
    EXPECT_EQ(epochMilliseconds(Date::fromUnixSeconds(1e13)), 1'000'000'000'000'000);
    EXPECT_EQ(epochMilliseconds(Date{std::numeric_limits<double>::infinity()}), 0);
}

// The ID is "w_" and ten lowercase hexadecimal digits; regex_match covers the whole string, so
// extra characters fail.
TEST_F(WatchStoreTest, NewWatchIDsHaveTheirShape) {
    const auto id = engine().isolated([](WatchEngine::Isolated& e) { return e.newWatchID(); });
    EXPECT_TRUE(std::regex_match(id, std::regex("w_[0-9a-f]{10}"))) << id;
}

// A process killed while it saves leaves its temporary file behind; the next start removes it.
TEST_F(WatchStoreTest, KillsDuringSavesLeaveOnlyTheThreeFilesAfterRestart) {
    // The same state is saved again and again, so the content expected after the kills is known
    // wherever a kill lands.
    const WatchStoreState state{{makeWatch("w_a", githubKey(1))}, {}, 3, {}};
    const JSONFileStore<WatchStoreState> watches(dir_ / "watches.json");
    const JSONFileStore<std::vector<AddedPullRequest>> added(dir_ / "added.json");
    const JSONFileStore<std::vector<FinishedPullRequest>> finished(dir_ / "finished.json");
    watches.save(state);
    added.save({});
    finished.save({});

    // The directory is watched after the first three saves, so their temporary files raise no
    // events here. IN_CREATE reports new names, and not a rename onto an existing file.
    const int inotify = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    ASSERT_GE(::inotify_add_watch(inotify, dir_.c_str(), IN_CREATE), 0);

    int interruptedSaves = 0;
    // A kill may come after the save has finished and leave nothing behind, so up to 200 rounds
    // are allowed to reach five interrupted saves.
    for (int round = 0; round < 200 && interruptedSaves < 5; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // An exception must not escape into the copy of the test runner that the child
            // inherited. The child ends with _exit, which skips the parent's exit handlers and
            // buffered output.
            try {
                for (;;) {
                    watches.save(state);
                    added.save({});
                    finished.save({});
                }
            } catch (...) {
            }
            ::_exit(1);
        }
        // Killed as soon as a save has made its temporary file, while it writes and flushes it.
        bool created = false;
        // Events still queued from the previous child can end this wait at once; such a round may
        // count nothing, which the spare rounds allow for.
        while (!created) {
            pollfd ready{inotify, POLLIN, 0};
            // The time limit of 30 s turns a child that saves nothing into a failure instead of a
            // hang.
            ASSERT_EQ(::poll(&ready, 1, 30'000), 1) << "the child saved nothing";
            // The bytes are read as inotify_event records, so the buffer needs their alignment.
            alignas(inotify_event) char buffer[4096];
            const ssize_t size = ::read(inotify, buffer, sizeof buffer);
            ASSERT_GT(size, 0);
            // One read can return several records, each a header followed by len bytes of name, so
            // the step is the sum of both. Temporary files are known by their leading dot.
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && event->name[0] == '.') created = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        ::kill(child, SIGKILL);
        int status = 0;
        // The child has to be gone before the files are counted, or a running save could still add
        // or rename one.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Every interrupted save leaves one more file beside the three.
        interruptedSaves = static_cast<int>(directoryNames().size()) - 3;
    }
    ::close(inotify);
    // Without enough leftovers the checks below would pass without having tested the clean-up.
    ASSERT_GE(interruptedSaves, 5) << "too few kills landed inside a save";

    // This start has to remove every leftover and still read the last complete state from
    // "watches.json".
    start();
    EXPECT_EQ(directoryNames(), (std::vector<std::string>{"added.json", "finished.json", "watches.json"}));
    EXPECT_EQ(engine().watches(), state.watches);
    EXPECT_EQ(engine().lastSeq(), 3);
}

}  // namespace
}  // namespace tarnwell::testing
