/*
 * Checks StoreContent, which holds watches and events as separate shared records, against the
 * plain way of writing a whole WatchStoreState as JSON. Each test builds a content from a state
 * and requires encode to give the same bytes as that full write. The second test also compares
 * record pointers, to show what is reused between two contents. The last one works out the
 * expected state with simple list operations and WatchEngine's own removeWatches and prune, then
 * compares it with what apply made.
 */
#include "TarnwellCore/Watch/StoreContent.h"

#include <gtest/gtest.h>

#include "TarnwellCore/JSON/JSONWriter.h"
#include "WatchEngineFixture.h"

namespace tarnwell::testing {
namespace {

// The reference for the byte comparisons. Its date style and file style have to match what
// StoreContent writes, or the comparisons fail even for equal data.
std::string wholeFile(const WatchStoreState& state) {
    return writeJSON(toJSON(state, DateStyle::secondsSince2001), JSONStyle::file);
}

std::string encoded(const StoreContent& content) {
    // Starts out filled so that an encode that appended to the string, instead of replacing its
    // content, would fail the comparison.
    std::string out = "left over from an earlier save";
    content.encode(out);
    return out;
}

// A watch with every optional part present, and text that the writer escapes or repairs.
Watch richWatch() {
    Watch watch = makeWatch("w_rich", githubKey(7, "acme/tools"), WatchState::merged, Date{700'000'123.5});
    // The byte FF can't occur in UTF-8, so the writer has to repair it. It stands at the end of
    // the literal because a hex escape takes in any hex digits that follow it.
    watch.title = "Quotes \" slashes / back\\slashes, a tab\t, é and a bad byte \xFF";
    watch.notes = "# Notes\n\n- first line\n- second line";
    watch.seenCommentIDs = {"IC_1", "IC_2"};
    watch.commentDigests = {{"IC_1", std::string(64, 'a')}, {"IC_2", std::string(64, 'b')}};
    watch.hasConflicts = true;
    watch.checks = PRChecks{CIStatus::failing, "abc123"};
    WatchCommand command;
    command.id = "dev";
    command.label = "Dev server";
    command.run = "npm run dev";
    command.workingDirectory = "/home/me/src";
    command.url = URL::parse("http://localhost:3000/");
    watch.commands = {command};
    return watch;
}

// The seven kinds get the sequence numbers 3 to 9, which is why the "events only" state below has
// 9 as its last one. Odd indexes, that is events 4, 6 and 8, carry a delivery time, and event 7
// alone asks to be sent again.
std::vector<WatchEvent> eventsOfEveryKind(const Watch& watch) {
    const PRComment comment = makeComment("IC_9", "reviewer", "Line one\nline \"two\" / three", Date{700'000'001});
    const std::vector<WatchEventKind> kinds = {
        WatchEventKind::Comment{comment},         WatchEventKind::CommentEdited{comment},
        WatchEventKind::Conflicts{},              WatchEventKind::ChecksFailed{"abc"},
        WatchEventKind::ChecksPassed{std::nullopt}, WatchEventKind::Merged{},
        WatchEventKind::Closed{},
    };
    std::vector<WatchEvent> events;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        auto event = makeEvent(static_cast<std::int64_t>(i) + 3, watch, i % 2 ? std::optional(Date{700'000'002.25}) : std::nullopt);
        event.kind = kinds[i];
        event.resendRequested = i == 4;
        events.push_back(event);
    }
    return events;
}

TEST(StoreContent, WritesExactlyTheBytesOfEncodingTheWholeState) {
    const Watch plain = makeWatch("w_plain", githubKey(1));
    const Watch rich = richWatch();
    const std::vector<std::pair<const char*, WatchStoreState>> cases = {
        {"empty", WatchStoreState{}},
        {"watches only", WatchStoreState{{plain, rich}, {}, 0, {}}},
        {"events only", WatchStoreState{{}, eventsOfEveryKind(rich), 9, {}}},
        {"one of each", WatchStoreState{{plain}, {makeEvent(1, plain)}, 1, {"w_plain"}}},
        {"everything", WatchStoreState{{rich, plain}, eventsOfEveryKind(rich), 123456789012345, {"w_b", "w_a"}}},
    };
    for (const auto& [name, state] : cases) {
        SCOPED_TRACE(name);
        const auto content = StoreContent::from(state);
        EXPECT_EQ(encoded(content), wholeFile(state));
        // The state comes back as it was given, bad byte included: repairs are made in the encoded
        // text and not in the stored value.
        EXPECT_EQ(content.state(), state);
    }
}

TEST(StoreContent, ChangedRecordsAreEncodedAgainAndTheRestShared) {
    const Watch a = makeWatch("w_a", githubKey(1));
    const Watch b = makeWatch("w_b", githubKey(2));
    WatchStoreState state{{a, b}, {makeEvent(1, a), makeEvent(2, b), makeEvent(3, a)}, 3, {}};
    const auto before = StoreContent::from(state);

    state.events[1].deliveredAt = Date{800'000'000};
    state.watches[0].notes = "changed";
    state.events.push_back(makeEvent(4, b));
    // Passing the earlier content is what allows records to be reused; the state itself holds no
    // link to them.
    const auto after = StoreContent::from(state, &before);

    EXPECT_EQ(after.watches[0]->value.notes, "changed");
    // From here the records are compared by pointer, not by value. Equal pointers mean the record
    // was taken over as it was, without a copy or a new encoding.
    EXPECT_EQ(after.watches[1], before.watches[1]);
    EXPECT_EQ(after.events[0], before.events[0]);
    EXPECT_NE(after.events[1], before.events[1]);
    EXPECT_EQ(after.events[2], before.events[2]);
    EXPECT_EQ(encoded(after), wholeFile(state));
}

TEST(StoreContent, AppliesChangesAsTheWholeStateWouldChange) {
    const Date now{800'000'000};
    const Watch active = makeWatch("w_active", githubKey(1));
    // Seven days are 7 × 86,400 = 604,800 seconds, so this watch ended one second more than seven
    // days before now.
    const Watch expired = makeWatch("w_old", githubKey(2), WatchState::closed, now.addingSeconds(-604801));
    std::vector<WatchEvent> log;
    // Odd numbers belong to the active watch and even ones to the expired watch, 500 each, so the
    // events of either are spread over the whole log.
    for (std::int64_t seq = 1; seq <= 1000; ++seq) log.push_back(makeEvent(seq, seq % 2 ? active : expired));
    const WatchStoreState start{{active, expired}, log, 1000, {"w_old"}};
    Watch noted = active;
    noted.notes = "Waiting for the second review";

    struct Case {
        const char* name;
        StoreChange change;
        // What apply must return. It depends on the values and not on which fields are set: a list
        // or a watch equal to the stored one, or an update for an unknown id, counts as no change.
        bool changes;
    };
    const std::vector<Case> cases = {
        {"nothing", StoreChange{}, false},
        {"unchanged watch list", StoreChange{.watches = std::vector<Watch>{active, expired}}, false},
        {"removed watch", StoreChange{.removedWatches = {"w_old"}}, true},
        {"appended event, then retention", StoreChange{.appendedEvents = {makeEvent(1001, active)}, .retentionAt = now}, true},
        {"appended event kept beyond the cap without retention", StoreChange{.appendedEvents = {makeEvent(1001, active)}}, true},
        {"new unseeded marks", StoreChange{.unseededWatchIDs = std::set<std::string>{"w_active"}}, true},
        {"updated watch", StoreChange{.updatedWatches = {noted}}, true},
        {"updated watch equal to the stored one", StoreChange{.updatedWatches = {active}}, false},
        {"updated watch of no stored id", StoreChange{.updatedWatches = {makeWatch("w_none", githubKey(3))}},
         false},
        {"updated watch after its removal",
         StoreChange{.removedWatches = {"w_active"}, .updatedWatches = {noted}}, true},
    };
    for (const auto& [name, change, changes] : cases) {
        SCOPED_TRACE(name);
        WatchStoreState expected = start;
        // The order of these steps is part of what is tested. Removal comes before updates, so in
        // the last case the update of w_active finds no watch and doesn't bring it back; the
        // result is still true because of the removal.
        WatchEngine::removeWatches(change.removedWatches, expected);
        if (change.watches) expected.watches = *change.watches;
        for (const auto& updated : change.updatedWatches) {
            for (auto& watch : expected.watches) {
                if (watch.id == updated.id) watch = updated;
            }
        }
        for (const auto& event : change.appendedEvents) {
            expected.events.push_back(event);
            expected.lastSeq = event.seq;
        }
        if (change.unseededWatchIDs) expected.unseededWatchIDs = *change.unseededWatchIDs;
        // Pruning comes last so that it sees the appended event too: the log then holds 1,001
        // events, not 1,000.
        if (change.retentionAt) WatchEngine::prune(expected, *change.retentionAt);

        // Built anew for each case, so no case starts from the result of another.
        auto content = StoreContent::from(start);
        EXPECT_EQ(content.apply(change), changes);
        EXPECT_EQ(content.state(), expected);
        EXPECT_EQ(encoded(content), wholeFile(expected));
    }
}

}  // namespace
}  // namespace tarnwell::testing
