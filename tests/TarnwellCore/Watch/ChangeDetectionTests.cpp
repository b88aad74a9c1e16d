/*
 * Checks how a poll's report about pull requests turns into watch events, at three levels. The
 * first tests compare one watch with one report: the call returns the events and updates the watch
 * in place, so calling it again on the same watch plays the next pass. The fixture's tests then
 * apply the results of whole host groups to a store, which adds numbering, skipping and seeding,
 * and split such a pass into detecting on a snapshot and reconciling with the current state. Most
 * cases check both the events and what was stored, because the stored part decides what the next
 * pass reports.
 */
#include <gtest/gtest.h>

#include "TarnwellCore/Watch/ChangeDetection.h"
#include "TarnwellCore/Watch/CommentDigests.h"
#include "WatchEngineFixture.h"

namespace tarnwell::testing {
namespace {

// One fixed time for every pass, so the tests can compare event times and end times exactly.
const Date passDate{900'000'000};

std::vector<std::string> typesOf(const std::vector<WatchEventKind>& kinds) {
    std::vector<std::string> types;
    for (const auto& kind : kinds) types.emplace_back(kind.type());
    return types;
}

// Kinds that carry no comment are left out, so the result can be shorter than the input and
// doesn't show whether other events occurred.
std::vector<std::string> commentIDsOf(const std::vector<WatchEventKind>& kinds) {
    std::vector<std::string> ids;
    for (const auto& kind : kinds) {
        if (const auto* comment = kind.comment()) ids.push_back(comment->id);
    }
    return ids;
}

// The defaults give comments the same body and time, so a test has to spell out a difference it
// depends on.
PRComment comment(std::string id, std::string author, std::string body = "text", double at = 1000) {
    return makeComment(std::move(id), std::move(author), std::move(body), Date{at});
}

PRChecks checks(CIStatus status, std::optional<std::string> commit = std::nullopt) {
    return PRChecks{status, std::move(commit)};
}

// An event needs a stored value, a report that differs from it in status or commit, and a reported
// status of passing or failing. Any report that is present replaces the stored value, with or
// without an event.
TEST(ChangeDetectionTest, ChecksTransitions) {
    struct Case {
        const char* name;
        std::optional<PRChecks> stored;
        std::optional<PRChecks> reported;
        bool seeding;
        std::optional<WatchEventKind> event;
        std::optional<PRChecks> after;
    };
    // For example, stored passing on "a" and reported passing on "b" gives ChecksPassed with "b":
    // the status is the same, but the result belongs to another commit. The event names the
    // reported commit, or none when the report has none, even if the stored value had one.
    const Case cases[] = {
        {"first report failing", std::nullopt, checks(CIStatus::failing, "a"), false, std::nullopt,
         checks(CIStatus::failing, "a")},
        {"pending then passing", checks(CIStatus::pending, "a"), checks(CIStatus::passing, "a"), false,
         WatchEventKind::ChecksPassed{"a"}, checks(CIStatus::passing, "a")},
        {"passing on a new commit", checks(CIStatus::passing, "a"), checks(CIStatus::passing, "b"), false,
         WatchEventKind::ChecksPassed{"b"}, checks(CIStatus::passing, "b")},
        {"failing on a new commit", checks(CIStatus::failing, "a"), checks(CIStatus::failing, "b"), false,
         WatchEventKind::ChecksFailed{"b"}, checks(CIStatus::failing, "b")},
        {"passing then failing without commit", checks(CIStatus::passing, "a"), checks(CIStatus::failing),
         false, WatchEventKind::ChecksFailed{std::nullopt}, checks(CIStatus::failing)},
        {"passing then pending is stored silently", checks(CIStatus::passing, "a"),
         checks(CIStatus::pending, "b"), false, std::nullopt, checks(CIStatus::pending, "b")},
        {"passing then none", checks(CIStatus::passing, "a"), checks(CIStatus::none, "a"), false,
         std::nullopt, checks(CIStatus::none, "a")},
        {"unchanged", checks(CIStatus::passing, "a"), checks(CIStatus::passing, "a"), false, std::nullopt,
         checks(CIStatus::passing, "a")},
        {"a commit appears", checks(CIStatus::passing), checks(CIStatus::passing, "a"), false,
         WatchEventKind::ChecksPassed{"a"}, checks(CIStatus::passing, "a")},
        {"no report keeps what is stored", checks(CIStatus::failing, "a"), std::nullopt, false, std::nullopt,
         checks(CIStatus::failing, "a")},
        {"seeding records without event", checks(CIStatus::pending, "a"), checks(CIStatus::failing, "a"),
         true, std::nullopt, checks(CIStatus::failing, "a")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new watch for each row keeps the rows independent; the stored checks are the one thing
        // that differs at the start.
        Watch watch = makeWatch("w_1", githubKey(1));
        watch.checks = c.stored;
        PRActivity activity;
        activity.checks = c.reported;
        const auto kinds = detectChanges(watch, activity, "me", c.seeding, passDate);
        if (c.event) {
            ASSERT_EQ(kinds.size(), 1u);
            EXPECT_EQ(kinds[0], *c.event);
        } else {
            EXPECT_TRUE(kinds.empty());
        }
        // Checked for silent rows too, since a pending status that wasn't stored would distort the
        // next comparison.
        EXPECT_EQ(watch.checks, c.after);
    }
}

// One watch goes through six reports in a row, so each step starts from what the step before it
// stored.
TEST(ChangeDetectionTest, ConflictsAreAnnouncedWhenTheyAppear) {
    Watch watch = makeWatch("w_1", githubKey(1));
    int announced = 0;
    // Traced: false is silent, true is the first event, the missing flag leaves true stored, false
    // clears it silently, the next true is the second event, and the repeated true is silent.
    for (const std::optional<bool> reported :
         {std::optional<bool>(false), std::optional<bool>(true), std::optional<bool>(),
          std::optional<bool>(false), std::optional<bool>(true), std::optional<bool>(true)}) {
        PRActivity activity;
        activity.hasConflicts = reported;
        const bool before = watch.hasConflicts;
        // Nothing but the conflict flag is set in the report, so the number of events is the
        // number of conflict announcements.
        announced += static_cast<int>(detectChanges(watch, activity, "me", false, passDate).size());
        // A report without the flag leaves the stored one alone.
        EXPECT_EQ(watch.hasConflicts, reported.value_or(before));
    }
    EXPECT_EQ(announced, 2);
}

// Covers in one report which comments count as new, in what order they come out and what is
// remembered about them.
TEST(ChangeDetectionTest, NewCommentsOfOthersOldestFirst) {
    Watch watch = makeWatch("w_1", githubKey(1));
    // Marked as seen but without a digest. With nothing to compare its body with, the comment must
    // give neither a new comment nor an edit.
    watch.seenCommentIDs = {"old"};
    PRActivity activity;
    activity.comments = {
        comment("old", "alice", "text", 10),
        comment("late", "alice", "text", 3000),
        comment("tie-a", "bob", "text", 2000),
        comment("mine", "ME", "text", 500),  // the viewer in other letter case
        comment("tie-b", "carol", "text", 2000),
        comment("early", "dave", "text", 1000),
        comment("early", "dave", "again", 1500),  // a repeated id is new at most once
    };
    const auto kinds = detectChanges(watch, activity, "Me", false, passDate);
    // Sorted by time: 1000, 2000, 2000, 3000. The two comments with the same time keep the order
    // in which they were reported.
    EXPECT_EQ(commentIDsOf(kinds), (std::vector<std::string>{"early", "tie-a", "tie-b", "late"}));
    for (const auto& kind : kinds) EXPECT_TRUE(kind.is<WatchEventKind::Comment>());
    // The event for the repeated id shows the first body, while the digest checked below comes
    // from the second.
    EXPECT_EQ(kinds[0].comment()->body, "text");
    // The viewer's own comment is recorded as seen although it gave no event.
    EXPECT_EQ(watch.seenCommentIDs,
              (std::set<std::string>{"old", "late", "tie-a", "mine", "tie-b", "early"}));
    // The later of two comments with one id gives the digest.
    EXPECT_EQ(watch.commentDigests.at("early"), commentDigest("again"));
}

// The same watch is used throughout, so each call compares with the digests left by the one
// before.
TEST(ChangeDetectionTest, EditsOfOthersCommentsAcrossPasses) {
    Watch watch = makeWatch("w_1", githubKey(1));
    PRActivity activity;
    activity.comments = {comment("c1", "alice", "first"), comment("c2", "me", "mine")};
    // First report: new, never edited.
    EXPECT_EQ(typesOf(detectChanges(watch, activity, "me", false, passDate)),
              (std::vector<std::string>{"comment"}));

    // Both bodies change while the times stay equal, so the edit has to be found from the body.
    // The second comment is the viewer's, in other letter case, and its edit stays silent.
    activity.comments = {comment("c1", "alice", "second"), comment("c2", "Me", "mine, edited")};
    auto kinds = detectChanges(watch, activity, "me", false, passDate);
    ASSERT_EQ(typesOf(kinds), (std::vector<std::string>{"comment_edited"}));
    EXPECT_EQ(kinds[0].comment()->body, "second");

    // The same report again is silent because the edit has replaced the stored digest; otherwise
    // it would be announced on every pass.
    EXPECT_TRUE(detectChanges(watch, activity, "me", false, passDate).empty());

    // A comment no longer reported keeps its entries; its return with another body counts as an edit.
    activity.comments = {};
    EXPECT_TRUE(detectChanges(watch, activity, "me", false, passDate).empty());
    EXPECT_EQ(watch.commentDigests.at("c1"), commentDigest("second"));
    activity.comments = {comment("c1", "alice", "third")};
    EXPECT_EQ(typesOf(detectChanges(watch, activity, "me", false, passDate)),
              (std::vector<std::string>{"comment_edited"}));
}

// Seeding stores the state a watch starts from, so that what was there before the watch isn't
// announced as news.
TEST(ChangeDetectionTest, SeedingRecordsTheBaselineSilently) {
    Watch watch = makeWatch("w_1", githubKey(1));
    PRActivity activity;
    activity.comments = {comment("c1", "alice", "hello")};
    // Conflicts and failing checks would both be candidates for an event on an ordinary pass, so
    // silence here comes from seeding.
    activity.hasConflicts = true;
    activity.checks = checks(CIStatus::failing, "a");

    EXPECT_TRUE(detectChanges(watch, activity, "me", true, passDate).empty());
    EXPECT_EQ(watch.seenCommentIDs, (std::set<std::string>{"c1"}));
    EXPECT_EQ(watch.commentDigests, commentDigests(activity.comments));
    EXPECT_TRUE(watch.hasConflicts);
    EXPECT_EQ(watch.checks, checks(CIStatus::failing, "a"));

    // An ordinary pass with the same report finds nothing new, which shows that the baseline
    // covers comments, conflicts and checks alike.
    EXPECT_TRUE(detectChanges(watch, activity, "me", false, passDate).empty());
}

// Runs each ending with and without seeding. The ending is announced in both cases, as it finishes
// the watch, whereas seeding silences the comment.
TEST(ChangeDetectionTest, MergedOrClosedEndsTheWatchAfterItsComments) {
    for (const auto state : {PRState::merged, PRState::closed}) {
        for (const bool seeding : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "seeding " << seeding);
            Watch watch = makeWatch("w_1", githubKey(1));
            PRActivity activity;
            activity.state = state;
            activity.comments = {comment("c1", "alice")};
            activity.hasConflicts = true;
            activity.checks = checks(CIStatus::failing, "a");
            const auto kinds = detectChanges(watch, activity, "me", seeding, passDate);
            const std::string ending = state == PRState::merged ? "merged" : "closed";
            // The comment comes before the ending, so a reader gets the last remarks before
            // learning that the watch is over.
            const auto expected =
                seeding ? std::vector<std::string>{ending} : std::vector<std::string>{"comment", ending};
            EXPECT_EQ(typesOf(kinds), expected);
            EXPECT_EQ(watch.state, state == PRState::merged ? WatchState::merged : WatchState::closed);
            EXPECT_EQ(watch.endedAt, passDate);
            // Conflicts and checks of an ended pull request are not looked at.
            EXPECT_FALSE(watch.hasConflicts);
            EXPECT_EQ(watch.checks, std::nullopt);
            // Recorded as seen in both modes, even though the watch has ended.
            EXPECT_EQ(watch.seenCommentIDs, (std::set<std::string>{"c1"}));
        }
    }
}

// The lookup first tries the key as written and then one that differs in the letter case of the
// repository.
TEST(ChangeDetectionTest, MatchingActivityPrefersTheExactKey) {
    const PRKey lower = githubKey(1, "octo/widgets");
    const PRKey upper = githubKey(1, "Octo/Widgets");
    PRActivity closed;
    closed.state = PRState::closed;
    // The map holds just the other spelling at first, so the match found below has to come from
    // ignoring case.
    std::map<PRKey, PRActivity> activity{{upper, closed}};
    ASSERT_NE(matchingActivity(lower, activity), nullptr);
    EXPECT_EQ(matchingActivity(lower, activity)->state, PRState::closed);
    // Now both spellings are present with different states. The open one belongs to the exact key,
    // so the state shows which entry was chosen.
    activity.emplace(lower, PRActivity{});
    EXPECT_EQ(matchingActivity(lower, activity)->state, PRState::open);
    // Ignoring case does not loosen the number: another pull request gives null, which callers
    // have to expect.
    EXPECT_EQ(matchingActivity(githubKey(2), activity), nullptr);
}

// Helpers for whole passes. The groups and keys they build share one forge and, for keys, one
// repository, so tests vary the host and the number.
class ApplyPollResultsTest : public ::testing::Test {
  protected:
    // The order of the ids matters, as events are numbered in it. Added keys stand for pull
    // requests without a watch in the group.
    PollGroup group(const std::string& host, std::vector<std::string> watchIDs,
                    std::vector<PRKey> addedKeys = {}) {
        PollGroup made;
        made.host = ForgeHost{Forge::github, host};
        made.watchIDs = std::move(watchIDs);
        made.addedKeys = std::move(addedKeys);
        return made;
    }

    static PRKey keyOn(const std::string& host, std::int64_t number) {
        return PRKey(Forge::github, host, "octo/widgets", number);
    }

    static PRActivity commented(std::vector<PRComment> comments) {
        PRActivity activity;
        activity.comments = std::move(comments);
        return activity;
    }
};

// The store lists its watches in a different order from the groups, so the numbers show that the
// groups decide.
TEST_F(ApplyPollResultsTest, NumbersEventsGroupByGroupWatchByWatch) {
    WatchStoreState working;
    // Numbering continues from here, so the first new event gets 42.
    working.lastSeq = 41;
    working.watches = {makeWatch("w_a", keyOn("one.example", 1)), makeWatch("w_b", keyOn("two.example", 2)),
                       makeWatch("w_c", keyOn("one.example", 3))};
    // The second host comes first, and within the other group the third watch comes before the
    // first.
    const std::vector<PollGroup> groups = {group("two.example", {"w_b"}),
                                           group("one.example", {"w_c", "w_a"})};
    // A merged pull request with a new comment gives two events for one watch, which must get
    // neighbouring numbers.
    PRActivity mergedActivity = commented({comment("c3", "alice")});
    mergedActivity.state = PRState::merged;
    const PollResults results = {
        {groups[0].host, PollResult{"me", std::map<PRKey, PRActivity>{{keyOn("two.example", 2),
                                                                       commented({comment("c2", "bob")})}}}},
        {groups[1].host,
         PollResult{
             "me", std::map<PRKey, PRActivity>{{keyOn("one.example", 1), commented({comment("c1", "carol")})},
                                               {keyOn("one.example", 3), mergedActivity}}}},
    };

    const auto outcome = applyPollResults(working, groups, results, passDate);

    std::vector<std::pair<std::int64_t, std::string>> numbered;
    for (const auto& event : outcome.newEvents) {
        numbered.emplace_back(event.seq, event.watchID + ":" + std::string(event.kind.type()));
        EXPECT_EQ(event.at, passDate);
        EXPECT_EQ(event.deliveredAt, std::nullopt);
        EXPECT_FALSE(event.resendRequested);
    }
    // The group of w_b comes first with 42. Then w_c takes 43 and 44, comment before ending, and
    // w_a gets 45, although it is first in the store.
    EXPECT_EQ(numbered,
              (std::vector<std::pair<std::int64_t, std::string>>{
                  {42, "w_b:comment"}, {43, "w_c:comment"}, {44, "w_c:merged"}, {45, "w_a:comment"}}));
    // The store had no events before, so its list equals the new ones; the last number is 41 plus
    // the four events.
    EXPECT_EQ(working.events, outcome.newEvents);
    EXPECT_EQ(working.lastSeq, 45);
    // Index 1 is w_b, the watch of the first event, and the event carries that watch's URL.
    EXPECT_EQ(outcome.newEvents[0].url, working.watches[1].url);
    EXPECT_EQ(working.watches[2].state, WatchState::merged);
}

// Puts every reason for passing over a watch into one group, beside one watch that does get an
// event.
TEST_F(ApplyPollResultsTest, SkipsFailedGroupsEndedWatchesAndMissingActivity) {
    const PRKey key = keyOn("one.example", 1);
    WatchStoreState working;
    // The ended watch and w_a share a key, so the same activity is on offer to both and the
    // watch's state has to make the difference.
    working.watches = {makeWatch("w_gone", key, WatchState::closed, passDate), makeWatch("w_a", key),
                       makeWatch("w_b", keyOn("one.example", 2))};
    working.unseededWatchIDs = {"w_b"};
    const auto activity = std::map<PRKey, PRActivity>{{key, commented({comment("c1", "alice")})}};
    // The last id belongs to no watch in the store and must be passed over without an error.
    const std::vector<PollGroup> groups = {group("one.example", {"w_gone", "w_a", "w_b", "w_removed"})};

    // Either half missing makes the group a failure: without a viewer, own comments can't be told
    // from those of others, and without activity there is nothing to compare.
    for (const auto& failed : {PollResult{std::nullopt, activity}, PollResult{"me", std::nullopt}}) {
        WatchStoreState copy = working;
        const auto outcome = applyPollResults(copy, groups, {{groups[0].host, failed}}, passDate);
        EXPECT_TRUE(outcome.newEvents.empty());
        // The whole store is compared, so a failed group may not change a number, a baseline or
        // the unseeded marks.
        EXPECT_EQ(copy, working);
    }
    {
        // Here the host has no result whatever, which has to leave the store as untouched as a
        // failed one.
        WatchStoreState copy = working;
        EXPECT_TRUE(applyPollResults(copy, groups, {}, passDate).newEvents.empty());
        EXPECT_EQ(copy, working);
    }

    const auto outcome =
        applyPollResults(working, groups, {{groups[0].host, PollResult{"me", activity}}}, passDate);
    ASSERT_EQ(outcome.newEvents.size(), 1u);
    EXPECT_EQ(outcome.newEvents[0].watchID, "w_a");
    // Not in the activity: stays unseeded until a pass finds it.
    EXPECT_EQ(working.unseededWatchIDs, (std::set<std::string>{"w_b"}));
    // The ended watch shares its key with w_a, yet nothing from the activity was recorded in it.
    EXPECT_TRUE(working.watches[0].seenCommentIDs.empty());
}

// The mark is used up by the first pass with activity for the watch; from then on the watch gives
// events like the others.
TEST_F(ApplyPollResultsTest, UnseededWatchIsSeededByTheFirstPassThatFindsIt) {
    const PRKey key = keyOn("one.example", 1);
    WatchStoreState working;
    working.watches = {makeWatch("w_a", key)};
    working.unseededWatchIDs = {"w_a"};
    const std::vector<PollGroup> groups = {group("one.example", {"w_a"})};
    PRActivity activity = commented({comment("c1", "alice")});
    // Failing checks come with the first report, so the pass has more than a comment to keep
    // silent about.
    activity.checks = checks(CIStatus::failing, "a");

    auto outcome = applyPollResults(working, groups,
                                    {{groups[0].host, PollResult{"me", {{{key, activity}}}}}}, passDate);
    EXPECT_TRUE(outcome.newEvents.empty());
    EXPECT_TRUE(working.unseededWatchIDs.empty());
    EXPECT_EQ(working.watches[0].seenCommentIDs, (std::set<std::string>{"c1"}));

    // The second report repeats the first and adds one comment. Just the addition is news, because
    // c1 went into the baseline.
    activity.comments.push_back(comment("c2", "bob"));
    outcome = applyPollResults(working, groups, {{groups[0].host, PollResult{"me", {{{key, activity}}}}}},
                               passDate);
    EXPECT_EQ(commentIDsOf({outcome.newEvents[0].kind}), (std::vector<std::string>{"c2"}));
}

// A pass compares its watches without the engine's lock and commits with it held: the commit takes over what
// was found for every watch that is still the one compared, compares again only those changed meanwhile, and
// hands back only the watches the pass changes.
TEST_F(ApplyPollResultsTest, CommitKeepsWhatWasDetectedForUnchangedWatchesOnly) {
    // Wraps a watch in a shared, immutable record. Each call makes a new record, even for an equal
    // watch.
    const auto record = [](const Watch& watch) {
        return std::make_shared<const EncodedRecord<Watch>>(EncodedRecord<Watch>{watch, {}, nullptr});
    };
    const Watch a = makeWatch("w_a", keyOn("one.example", 1));
    const Watch b = makeWatch("w_b", keyOn("one.example", 2));
    const Watch c = makeWatch("w_c", keyOn("one.example", 3));
    // This watch already knows its comment and the comment's digest, so the pass finds nothing to
    // change in it.
    Watch quiet = makeWatch("w_quiet", keyOn("one.example", 4));
    quiet.seenCommentIDs = {"c4"};
    quiet.commentDigests = commentDigests({comment("c4", "dan")});
    const std::vector<SharedRecord<Watch>> snapshot = {record(a), record(b), record(c), record(quiet)};
    const std::vector<PollGroup> groups = {group("one.example", {"w_a", "w_b", "w_c", "w_quiet"})};
    const PollResults results = {
        {groups[0].host, PollResult{"me", std::map<PRKey, PRActivity>{
                                              {a.key, commented({comment("c1", "alice")})},
                                              {b.key, commented({comment("c2", "bob")})},
                                              {c.key, commented({comment("c3", "carol")})},
                                              {quiet.key, commented({comment("c4", "dan")})},
                                          }}}};

    // Detection works on the snapshot and returns one entry per watch in the group, in the group's
    // order, which the indexes below rely on.
    auto detection = detectPass(snapshot, {}, groups, results, passDate);
    ASSERT_EQ(detection.watches.size(), 4u);
    EXPECT_FALSE(detection.watches[3].changed);
    // Marks what was found for w_a, so the commit shows whether it compared w_a again.
    detection.watches[0].kinds = {WatchEventKind::Conflicts{}};

    // Meanwhile w_b got notes, w_c was removed and w_new was created.
    Watch noted = b;
    noted.notes = "Keep";
    // The records of w_a and w_quiet are the very ones from the snapshot, w_b has a new record
    // with its notes, w_c is absent, and w_new is in no group and had no part in the detection.
    const std::vector<SharedRecord<Watch>> current = {snapshot[0], record(noted), snapshot[3],
                                                      record(makeWatch("w_new", keyOn("one.example", 5)))};
    // The 10 is the last number given out, so the events start at 11.
    const auto changes = reconcilePass(detection, current, {}, 10, passDate);

    std::vector<std::string> events;
    for (const auto& event : changes.newEvents)
        events.push_back(std::to_string(event.seq) + " " + event.watchID + ":" +
                         std::string(event.kind.type()));
    // The planted conflict proves that w_a's findings were taken over: a second comparison would
    // have given a comment. The removed w_c uses up no number, so w_b follows with 12.
    EXPECT_EQ(events, (std::vector<std::string>{"11 w_a:conflicts", "12 w_b:comment"}));
    // Neither w_quiet, which didn't change, nor w_new is handed back, so a commit doesn't rewrite
    // them.
    ASSERT_EQ(changes.updatedWatches.size(), 2u);
    EXPECT_EQ(changes.updatedWatches[0].id, "w_a");
    EXPECT_EQ(changes.updatedWatches[0].seenCommentIDs, (std::set<std::string>{"c1"}));
    // Compared as it is now: the notes made meanwhile stay.
    EXPECT_EQ(changes.updatedWatches[1].id, "w_b");
    EXPECT_EQ(changes.updatedWatches[1].notes, "Keep");
    EXPECT_EQ(changes.updatedWatches[1].seenCommentIDs, (std::set<std::string>{"c2"}));

    // A watch marked unseeded meanwhile only records its baseline.
    const auto seeded = reconcilePass(detection, current, {"w_b"}, 10, passDate);
    // The one event left is w_a's conflict, as w_b is now seeded silently. The same detection
    // serves both commits, so reconciling must leave it usable.
    EXPECT_EQ(seeded.newEvents.size(), 1u);
    // Finding w_b in the activity uses up its mark here as well.
    EXPECT_TRUE(seeded.unseededWatchIDs.empty());
}

// Added pull requests have no watch to end, so the outcome lists the ones that were reported as
// ended.
TEST_F(ApplyPollResultsTest, EndedAddedPullRequestsMatchIgnoringRepositoryCase) {
    const PRKey watched = PRKey(Forge::github, "one.example", "Octo/Widgets", 1);
    const PRKey added = keyOn("one.example", 1);
    const PRKey open = keyOn("one.example", 2);
    const PRKey missing = keyOn("one.example", 3);
    PRActivity closed;
    closed.state = PRState::closed;
    WatchStoreState working;
    // The group has no watches, which must not keep its added keys from being looked at.
    const std::vector<PollGroup> groups = {group("one.example", {}, {added, open, missing})};
    // Number 1 is reported closed under the other spelling, number 2 is reported open, and number
    // 3 isn't reported.
    const auto outcome = applyPollResults(
        working, groups, {{groups[0].host, PollResult{"me", {{{watched, closed}, {open, PRActivity{}}}}}}},
        passDate);
    // The result holds the key as it was added, not as it was reported. A pull request missing
    // from the report doesn't count as ended.
    EXPECT_EQ(outcome.endedAdded, (std::set<PRKey>{added}));
}

}  // namespace
}  // namespace tarnwell::testing
