/*
 * Checks that pull request records, their comments, check results and activity survive JSON in
 * both date styles, and that malformed input is refused. Small builders supply a full record, a
 * minimal JSON object and a comment, which the tests send through toJSON and fromJSON and compare
 * with operator==. A field left out of that equality would therefore slip through the round trips
 * unnoticed. Most failure cases take a good object and change one member through withMember or
 * withoutMember. Writing and reading must use the same DateStyle, since a date is a number in one
 * and text in the other.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/JSON/JSONWriter.h"
#include "TarnwellCore/Model/PRActivity.h"
#include "TarnwellCore/Model/PRChecks.h"
#include "TarnwellCore/Model/PRComment.h"
#include "TarnwellCore/Model/PullRequest.h"

namespace tarnwell {
namespace {

// The parse result is dereferenced unchecked, so callers must pass text that parses. Malformed
// URLs belong in the JSON failure cases, where decoding can report them.
URL url(std::string_view text) {
    return *URL::parse(text);
}

// A record with every optional present and dates carrying milliseconds.
PullRequest fullRecord() {
    PullRequest pr;
    // A host with a port and a repo with nested groups must both come back whole from the round
    // trip.
    pr.key = PRKey(Forge::gitlab, "gitlab.example:8443", "group/sub/app", 12);
    pr.nodeID = "gid://gitlab/MergeRequest/99";
    // The curly quotes and the ellipsis are non-ASCII, so the round trip also covers how such text
    // is written and read.
    pr.title = "Fix “quoting” … in the parser";
    pr.url = url("https://gitlab.example:8443/group/sub/app/-/merge_requests/12");
    pr.author = "ana";
    pr.isDraft = true;
    pr.ci = CIStatus::failing;
    pr.review = ReviewDecision::changesRequested;
    pr.approvals = 1;
    pr.approvalsRequired = 2;
    pr.hasConflicts = true;
    pr.autoMergeEnabled = true;
    pr.autoMergeAllowed = true;
    pr.defaultMergeMethod = MergeMethod::squash;
    pr.updatedAt = Date{737000000.125};
    pr.createdAt = Date{736000000.5};
    pr.unresolvedThreads = 3;
    pr.mergeBlocker = "Checks are failing.";
    pr.ownerAvatarURL = url("https://gitlab.example:8443/uploads/avatar.png");
    pr.state = PRState::merged;
    // Unlike .125 and .5 above, .001 has no exact binary form, so this date also tests that
    // millisecond text reads back as an equal value.
    pr.closedAt = Date{737000100.001};
    return pr;
}

// Holds exactly the keys that decoding requires, the same thirteen that DecodingFailures removes
// one at a time. A new required key has to be added here and to that list.
JSONValue minimalJSON(DateStyle style) {
    // The ISO form brings its own JSON quotes because the fragment is pasted in raw as the value.
    // Both forms name one instant: 736250400.25 seconds after the start of 2001 is
    // 2024-05-01T10:00:00.250Z.
    const std::string updated =
        style == DateStyle::iso8601 ? R"("2024-05-01T10:00:00.250Z")" : std::string("736250400.25");
    return parseJSON(R"({"key":{"forge":"github","host":"github.com","repo":"o/r","number":5},)"
                     R"("nodeID":"PR_1","title":"T","url":"https://github.com/o/r/pull/5","author":"bo",)"
                     R"("isDraft":false,"ci":"passing","review":"none","approvals":0,"hasConflicts":false,)"
                     R"("autoMergeEnabled":false,"autoMergeAllowed":true,"updatedAt":)" +
                     updated + "}");
}

TEST(PullRequest, RoundTripsInBothDateStyles) {
    const PullRequest pr = fullRecord();
    for (DateStyle style : {DateStyle::secondsSince2001, DateStyle::iso8601}) {
        // Going through text rather than comparing JSONValue objects brings the writer and the
        // parser into the check as well.
        const std::string text = writeJSON(toJSON(pr, style), JSONStyle::ipcLine);
        EXPECT_EQ(fromJSON<PullRequest>(parseJSON(text), style), pr) << text;
    }
    const JSONValue files = toJSON(pr, DateStyle::secondsSince2001);
    EXPECT_EQ(*files["updatedAt"], JSONValue(737000000.125));
    const JSONValue ipc = toJSON(pr, DateStyle::iso8601);
    EXPECT_EQ(*ipc["createdAt"]->stringValue(), "2024-04-28T12:26:40.500Z");
    EXPECT_EQ(*ipc["review"]->stringValue(), "changesRequested");
    EXPECT_EQ(*ipc["defaultMergeMethod"]->stringValue(), "squash");
    EXPECT_EQ(*ipc["url"]->stringValue(), "https://gitlab.example:8443/group/sub/app/-/merge_requests/12");
}

TEST(PullRequest, MissingLenientKeysTakeTheirDefaults) {
    for (DateStyle style : {DateStyle::secondsSince2001, DateStyle::iso8601}) {
        const PullRequest pr = fromJSON<PullRequest>(minimalJSON(style), style);
        // The input has no createdAt, so it falls back to the record's own updatedAt rather than
        // to a fixed date.
        EXPECT_EQ(pr.createdAt, pr.updatedAt);
        EXPECT_EQ(pr.updatedAt, Date{736250400.25});
        EXPECT_EQ(pr.unresolvedThreads, 0);
        EXPECT_EQ(pr.state, PRState::open);
        EXPECT_FALSE(pr.approvalsRequired || pr.defaultMergeMethod || pr.mergeBlocker || pr.ownerAvatarURL ||
                     pr.closedAt);

        // Defaults filled in while decoding are written out as real members, whereas absent
        // optionals leave no key at all, not even a null.
        const JSONValue written = toJSON(pr, style);
        EXPECT_NE(written["createdAt"], nullptr);
        EXPECT_NE(written["unresolvedThreads"], nullptr);
        EXPECT_NE(written["state"], nullptr);
        for (const char* key :
             {"approvalsRequired", "defaultMergeMethod", "mergeBlocker", "ownerAvatarURL", "closedAt"}) {
            EXPECT_EQ(written[key], nullptr) << key;
        }
    }
}

// Copies the member map, so the object passed in stays as it was and can serve as the base for the
// next case. An existing key is replaced and a new one added.
JSONValue withMember(const JSONValue& object, const std::string& key, const JSONValue& member) {
    JSONValue::Object members = *object.objectValue();
    members.insert_or_assign(key, member);
    return JSONValue(std::move(members));
}

// Erasing a key that isn't there does nothing, so a misspelt name would leave a valid object and
// make the EXPECT_THROW around it fail.
JSONValue withoutMember(const JSONValue& object, const std::string& key) {
    JSONValue::Object members = *object.objectValue();
    members.erase(key);
    return JSONValue(std::move(members));
}

TEST(PullRequest, DecodingFailures) {
    const JSONValue base = minimalJSON(DateStyle::iso8601);
    EXPECT_NO_THROW(fromJSON<PullRequest>(withMember(base, "unknownKey", 5), DateStyle::iso8601));
    // An explicit null counts as absent for lenient and optional keys, so it must not be rejected
    // like a value of the wrong type.
    EXPECT_NO_THROW(fromJSON<PullRequest>(withMember(base, "state", nullptr), DateStyle::iso8601));
    EXPECT_NO_THROW(fromJSON<PullRequest>(withMember(base, "mergeBlocker", nullptr), DateStyle::iso8601));

    for (const char* key : {"key", "nodeID", "title", "url", "author", "isDraft", "ci", "review", "approvals",
                            "hasConflicts", "autoMergeEnabled", "autoMergeAllowed", "updatedAt"}) {
        EXPECT_THROW(fromJSON<PullRequest>(withoutMember(base, key), DateStyle::iso8601), DecodingError)
            << key;
    }
    // Leniency covers missing keys only: state, unresolvedThreads and createdAt have defaults, yet
    // a present value of the wrong type or spelling still throws. Enum texts must match the
    // written form, so "CHANGES_REQUESTED" fails where "changesRequested" is accepted.
    const std::vector<std::pair<std::string, JSONValue>> bad = {
        {"review", "CHANGES_REQUESTED"},
        {"ci", "SUCCESS"},
        {"state", "OPEN"},
        {"state", 1},
        {"unresolvedThreads", "3"},
        {"createdAt", 736250400.0},  // a number where the IPC style wants a date text
        {"createdAt", "yesterday"},
        {"defaultMergeMethod", "fastForward"},
        {"url", "not a url"},
        {"url", ""},
        {"isDraft", "false"},
        {"approvals", 1.5},
    };
    for (const auto& [key, member] : bad) {
        EXPECT_THROW(fromJSON<PullRequest>(withMember(base, key, member), DateStyle::iso8601), DecodingError)
            << key;
    }
    EXPECT_THROW(fromJSON<PullRequest>(JSONValue::array({}), DateStyle::iso8601), DecodingError);
}

TEST(PullRequest, EqualityHashingAndFinished) {
    const PullRequest pr = fullRecord();
    PullRequest unblocked = pr;
    unblocked.mergeBlocker.reset();
    EXPECT_NE(pr, unblocked);
    // The identity is the key alone, while equality above also looks at the other fields, such as
    // mergeBlocker.
    EXPECT_EQ(pr.id(), pr.key);

    // The second pr collapses into the first, and unblocked stays separate although it shares the
    // same key, which leaves two entries.
    std::unordered_set<PullRequest> set{pr, unblocked, pr};
    EXPECT_EQ(set.size(), 2u);

    PullRequest open = pr;
    open.state = PRState::open;
    EXPECT_FALSE(open.isFinished());
    open.state = PRState::closed;
    EXPECT_TRUE(open.isFinished());
    EXPECT_TRUE(pr.isFinished());
}

PRComment comment(std::string id) {
    PRComment c;
    c.id = std::move(id);
    c.author = "ana";
    c.body = "Looks **good**";
    // Seven milliseconds need leading zeros in the ISO text: the expected ending is 20.007Z, not
    // 20.7Z.
    c.createdAt = Date{737000000.007};
    c.kind = CommentKind::reviewComment;
    return c;
}

TEST(PRComment, RoundTripsWithAndWithoutOptionals) {
    PRComment full = comment("c1");
    full.url = url("https://github.com/o/r/pull/1#discussion_r1");
    full.path = "src/main.cpp";
    full.authorAvatarURL = url("https://avatars.example/u/1?v=4");
    const PRComment bare = comment("c2");
    for (DateStyle style : {DateStyle::secondsSince2001, DateStyle::iso8601}) {
        for (const PRComment& c : {full, bare}) {
            EXPECT_EQ(fromJSON<PRComment>(parseJSON(writeJSON(toJSON(c, style), JSONStyle::file)), style), c);
        }
        const JSONValue written = toJSON(bare, style);
        EXPECT_EQ(written["url"], nullptr);
        EXPECT_EQ(written["path"], nullptr);
        EXPECT_EQ(written["authorAvatarURL"], nullptr);
    }
    EXPECT_EQ(*toJSON(bare, DateStyle::iso8601)["createdAt"]->stringValue(), "2024-05-10T02:13:20.007Z");
    EXPECT_EQ(*toJSON(bare, DateStyle::iso8601)["kind"]->stringValue(), "reviewComment");
    // "comment" looks plausible but is not an accepted kind; an unknown kind fails the comment
    // instead of falling back to a default.
    EXPECT_THROW(fromJSON<PRComment>(withMember(toJSON(bare, DateStyle::iso8601), "kind", "comment"),
                                     DateStyle::iso8601),
                 DecodingError);
    EXPECT_THROW(
        fromJSON<PRComment>(withoutMember(toJSON(bare, DateStyle::iso8601), "body"), DateStyle::iso8601),
        DecodingError);
}

TEST(PRChecks, EqualityTakesTheCommit) {
    // The same status on another commit is a different result, and an absent commit differs from a
    // known one.
    EXPECT_NE((PRChecks{CIStatus::passing, "abc"}), (PRChecks{CIStatus::passing, "def"}));
    EXPECT_EQ((PRChecks{CIStatus::passing, "abc"}), (PRChecks{CIStatus::passing, "abc"}));
    EXPECT_NE((PRChecks{CIStatus::passing, std::nullopt}), (PRChecks{CIStatus::passing, "abc"}));
    for (const PRChecks& checks :
         {PRChecks{CIStatus::pending, "abc"}, PRChecks{CIStatus::none, std::nullopt}}) {
        EXPECT_EQ(
            fromJSON<PRChecks>(toJSON(checks, DateStyle::secondsSince2001), DateStyle::secondsSince2001),
            checks);
    }
    EXPECT_EQ(toJSON(PRChecks{CIStatus::none, std::nullopt}, DateStyle::iso8601),
              parseJSON(R"({"status":"none"})"));
}

TEST(PRActivity, RoundTripsAndKeepsAbsentConflictsAbsent) {
    // hasConflicts is false here rather than absent, so the round trip shows that a known "no" is
    // kept apart from "not known".
    const PRActivity activity{
        PRState::closed, {comment("a"), comment("b")}, false, PRChecks{CIStatus::failing, "c"}};
    for (DateStyle style : {DateStyle::secondsSince2001, DateStyle::iso8601}) {
        EXPECT_EQ(fromJSON<PRActivity>(toJSON(activity, style), style), activity);
    }
    // Null and missing both decode to nullopt, and both are written back without the key, so the
    // null spelling does not survive a rewrite.
    for (const char* text : {R"({"state":"open","comments":[],"hasConflicts":null,"checks":null})",
                             R"({"state":"open","comments":[]})"}) {
        const auto decoded = fromJSON<PRActivity>(parseJSON(text), DateStyle::iso8601);
        EXPECT_EQ(decoded.hasConflicts, std::nullopt) << text;
        EXPECT_EQ(decoded.checks, std::nullopt) << text;
        EXPECT_EQ(toJSON(decoded, DateStyle::iso8601), parseJSON(R"({"state":"open","comments":[]})"));
    }
    // comments is required even when there are none: an empty array is accepted, a missing one is
    // an error.
    EXPECT_THROW(fromJSON<PRActivity>(parseJSON(R"({"state":"open"})"), DateStyle::iso8601), DecodingError);
    EXPECT_THROW(fromJSON<PRActivity>(parseJSON(R"({"state":"open","comments":[],"hasConflicts":"no"})"),
                                      DateStyle::iso8601),
                 DecodingError);

    // Swapping the two comments keeps the same contents in another order, which must change both
    // equality and the hash. Unequal values may collide in general, so the hash line pins that
    // order is mixed in for this sample.
    PRActivity reordered = activity;
    std::swap(reordered.comments[0], reordered.comments[1]);
    EXPECT_NE(reordered, activity);
    EXPECT_NE(std::hash<PRActivity>{}(reordered), std::hash<PRActivity>{}(activity));
}

}  // namespace
}  // namespace tarnwell
