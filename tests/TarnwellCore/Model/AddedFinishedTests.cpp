/*
 * Exercises two records that pair a pull request key and node ID with a date, one for when it was
 * added and one for when it finished. Records pass through toJSON, writeJSON, parseJSON and
 * fromJSON and must come back equal in both date styles. Other tests cover the placeholder built
 * from an added record, the time limit on a finished one, and hashing. The tests share one
 * constant key and no mutable state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <type_traits>
#include <unordered_set>

#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/JSON/JSONWriter.h"
#include "TarnwellCore/Model/AddedPullRequest.h"
#include "TarnwellCore/Model/FinishedPullRequest.h"
#include "TarnwellCore/Model/NodeRecord.h"

namespace tarnwell {
namespace {

// Port 8443 is not a default port, so host normalisation keeps it and it must reappear in the
// placeholder's URL.
const PRKey gitlabKey(Forge::gitlab, "gitlab.example:8443", "group/app", 5);

TEST(AddedPullRequest, PlaceholderStandsForTheKey) {
    const AddedPullRequest added{gitlabKey, "gid://gitlab/MergeRequest/5", Date{737000000.25}};
    const PullRequest pr = added.placeholder();
    EXPECT_EQ(pr.key, gitlabKey);
    EXPECT_EQ(pr.nodeID, added.nodeID);
    EXPECT_EQ(pr.url.absoluteString(), "https://gitlab.example:8443/group/app/-/merge_requests/5");
    EXPECT_EQ(pr.url.port(), 8443);
    // The record holds a single date, so the placeholder uses it for both updatedAt and createdAt.
    EXPECT_EQ(pr.updatedAt, added.addedAt);
    EXPECT_EQ(pr.createdAt, added.addedAt);
    EXPECT_EQ(pr.state, PRState::open);
    EXPECT_EQ(pr.ci, CIStatus::none);
    EXPECT_EQ(pr.review, ReviewDecision::none);
    EXPECT_TRUE(pr.title.empty() && pr.author.empty());
    EXPECT_FALSE(pr.isDraft || pr.hasConflicts || pr.autoMergeEnabled || pr.autoMergeAllowed);
    EXPECT_EQ(pr.approvals, 0);
    EXPECT_EQ(pr.unresolvedThreads, 0);
    EXPECT_FALSE(pr.approvalsRequired || pr.defaultMergeMethod || pr.mergeBlocker || pr.ownerAvatarURL ||
                 pr.closedAt);

    // 99999 is above 65535, the largest port, so this key yields no real web URL; placeholder()
    // must still return a value, carrying the fallback URL.
    const AddedPullRequest impossible{PRKey(Forge::github, "box:99999", "o/r", 1), "n", Date{0}};
    EXPECT_EQ(impossible.placeholder().url, PRKey::fallbackURL());
}

TEST(AddedPullRequest, RoundTripsInBothDateStyles) {
    const AddedPullRequest added{gitlabKey, "node", Date{737000000.123}};
    const std::string stored = writeJSON(toJSON(added, DateStyle::secondsSince2001), JSONStyle::file);
    EXPECT_EQ(fromJSON<AddedPullRequest>(parseJSON(stored), DateStyle::secondsSince2001), added);
    EXPECT_EQ(*toJSON(added, DateStyle::secondsSince2001)["addedAt"], JSONValue(737000000.123));

    const JSONValue ipc = toJSON(added, DateStyle::iso8601);
    // 737000000 seconds are 8530 days and 8000 seconds after the start of 2001, hence 10 May 2024
    // at 02:13:20.
    EXPECT_EQ(*ipc["addedAt"]->stringValue(), "2024-05-10T02:13:20.123Z");
    EXPECT_EQ(fromJSON<AddedPullRequest>(ipc, DateStyle::iso8601), added);

    // A key written with an unnormalised host reads back normalised.
    const auto decoded = fromJSON<AddedPullRequest>(
        parseJSON(R"({"key":{"forge":"gitlab","host":" GITLAB.example:8443 ","repo":"group/app","number":5},)"
                  R"("nodeID":"node","addedAt":737000000.123})"),
        DateStyle::secondsSince2001);
    EXPECT_EQ(decoded, added);

    // The first three texts each lack one required member. The fourth has them all but gives the
    // date as a string, where the seconds style expects a number.
    for (const char* text : {R"({"nodeID":"n","addedAt":1})",
                             R"({"key":{"forge":"github","host":"h","repo":"o/r","number":1},"addedAt":1})",
                             R"({"key":{"forge":"github","host":"h","repo":"o/r","number":1},"nodeID":"n"})",
                             R"({"key":{"forge":"github","host":"h","repo":"o/r","number":1},"nodeID":"n",)"
                             R"("addedAt":"2024-05-01T10:00:00Z"})"}) {
        EXPECT_THROW(fromJSON<AddedPullRequest>(parseJSON(text), DateStyle::secondsSince2001), DecodingError)
            << text;
    }
}

TEST(FinishedPullRequest, RoundTripsInBothDateStyles) {
    // The second date is before 2001: -1.25 means 23:59:58.750 on 31 December 2000, so negative
    // values with a fraction must survive too.
    const std::vector<FinishedPullRequest> records = {
        {gitlabKey, "a", Date{737000000.5}},
        {PRKey(Forge::github, "github.com", "o/r", 9), "b", Date{-1.25}},
    };
    for (DateStyle style : {DateStyle::secondsSince2001, DateStyle::iso8601}) {
        const std::string text = writeJSON(toJSON(records, style), JSONStyle::file);
        EXPECT_EQ(fromJSON<std::vector<FinishedPullRequest>>(parseJSON(text), style), records) << text;
    }
    EXPECT_EQ(toJSON(records[0], DateStyle::iso8601)["addedAt"], nullptr);
    EXPECT_EQ(*toJSON(records[0], DateStyle::iso8601)["finishedAt"]->stringValue(),
              "2024-05-10T02:13:20.500Z");
    // addedAt does not stand in for the missing finishedAt, so one record's JSON cannot be decoded
    // as the other.
    EXPECT_THROW(
        fromJSON<FinishedPullRequest>(parseJSON(R"({"key":{"forge":"github","host":"h","repo":"o/r",)"
                                                R"("number":1},"nodeID":"n","addedAt":1})"),
                                      DateStyle::secondsSince2001),
        DecodingError);
}

TEST(FinishedPullRequest, RetentionIsSevenDaysInclusive) {
    EXPECT_EQ(FinishedPullRequest::retention, 604800);
    const FinishedPullRequest finished{gitlabKey, "n", Date{1000}};
    // The limit itself still counts as retained; one millisecond past it does not.
    EXPECT_TRUE(finished.isRetained(Date{1000 + 604800}));
    EXPECT_FALSE(finished.isRetained(Date{1000 + 604800.001}));
}

TEST(AddedFinished, EqualityAndSharedInterface) {
    const AddedPullRequest a{gitlabKey, "n", Date{1}};
    // The extra parentheses stop the preprocessor from splitting the macro argument at the commas
    // inside the braces.
    EXPECT_NE(a, (AddedPullRequest{gitlabKey, "n", Date{2}}));
    EXPECT_NE(a, (AddedPullRequest{gitlabKey, "m", Date{1}}));
    // The date takes part in equality, so the repeated record collapses but the one with a later
    // date stays: three go in, two remain.
    std::unordered_set<AddedPullRequest> added{a, a, AddedPullRequest{gitlabKey, "n", Date{2}}};
    EXPECT_EQ(added.size(), 2u);
    std::unordered_set<FinishedPullRequest> finished{{gitlabKey, "n", Date{1}}, {gitlabKey, "n", Date{1}}};
    EXPECT_EQ(finished.size(), 1u);

    static_assert(!std::is_same_v<AddedPullRequest, FinishedPullRequest>);
    static_assert(NodeRecord<AddedPullRequest>);
    static_assert(NodeRecord<FinishedPullRequest>);
}

}  // namespace
}  // namespace tarnwell
