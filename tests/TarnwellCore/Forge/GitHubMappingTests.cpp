/*
 * Checks how GitHub GraphQL JSON becomes pull requests, activity, merge blockers and errors. Most
 * tests take a fixture node or a JSON literal, decode it into a typed node with ISO 8601 dates,
 * map that node and compare the resulting fields. The rule tables and the sort orders are tested
 * by calling their functions directly, and the last test covers the reply envelope and which
 * errors may be tolerated. Each test builds its own input, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include "TarnwellCore/Forge/ForgeOrdering.h"
#include "TarnwellCore/Forge/GitHubGraphQL.h"
#include "TarnwellCore/Forge/GitHubMapping.h"
#include "TarnwellCore/JSON/ISO8601.h"
#include "tests/TarnwellCore/Forge/GitHubFixtures.h"

namespace tarnwell {
namespace {

using namespace githubfixtures;
using github::GraphQLError;

JSONValue parsed(const std::string& json) {
    return parseJSON(json);
}

// Runs both stages, decoding and then mapping, so a DecodingError from a malformed node surfaces
// here before makePullRequest is reached. The host is passed beside the node, not set in it.
PullRequest mapped(const JSONValue::Object& node, const std::string& host = "github.com") {
    return github::makePullRequest(fromJSON<github::PullRequestNode>(JSONValue(node), DateStyle::iso8601),
                                   host);
}

PRActivity activityOf(const std::string& json) {
    return github::makeActivity(fromJSON<github::ActivityNode>(parsed(json), DateStyle::iso8601));
}

// The text must be a valid ISO 8601 date, because the parsed optional is dereferenced as it is.
Date date(const char* text) {
    return *parseISO8601Date(text);
}

TEST(GitHubMappingTests, CIStatusTable) {
    // Matching is case-sensitive: "SUCCESS" passes while "success" gives none. An unknown state
    // such as "NEUTRAL" is treated like a missing one, never as a failure.
    const std::pair<std::optional<std::string>, CIStatus> rows[] = {
        {std::nullopt, CIStatus::none}, {"SUCCESS", CIStatus::passing}, {"FAILURE", CIStatus::failing},
        {"ERROR", CIStatus::failing},   {"PENDING", CIStatus::pending}, {"EXPECTED", CIStatus::pending},
        {"success", CIStatus::none},    {"NEUTRAL", CIStatus::none},
    };
    for (const auto& [state, expected] : rows)
        EXPECT_EQ(github::ciStatus(state), expected) << state.value_or("-");
}

TEST(GitHubMappingTests, MergeBlockerRules) {
    using R = ReviewDecision;
    using C = CIStatus;
    const std::string needsReview = "It needs an approving review before it can merge.";
    const std::string protection = "The branch protection rules aren't met yet.";
    const std::string behind = "The branch is behind its base branch. Update it before merging.";
    struct Row {
        std::optional<std::string> mergeState;
        R review;
        C ci;
        std::optional<std::string> expected;
    };
    // The rows fix the precedence of the rules. Requested changes win even over BEHIND with
    // failing checks, and a required review blocks without any merge state. After those, BLOCKED
    // is explained by the checks: pending, then failing, and otherwise the general protection
    // message. BEHIND gives its own message whatever the failing checks say. Failing checks alone,
    // with no merge state, do not block, and DIRTY gives no message here because conflicts are
    // reported through hasConflicts.
    const Row rows[] = {
        {"BEHIND", R::changesRequested, C::failing, "A reviewer requested changes."},
        {std::nullopt, R::reviewRequired, C::none, needsReview},
        {"BLOCKED", R::reviewRequired, C::failing, needsReview},
        {std::nullopt, R::approved, C::failing, std::nullopt},
        {"BLOCKED", R::none, C::pending, "Required checks are still running."},
        {"BLOCKED", R::approved, C::failing, "Required checks are failing."},
        {"BLOCKED", R::approved, C::passing, protection},
        {"BLOCKED", R::none, C::none, protection},
        {"BEHIND", R::none, C::failing, behind},
        {"DIRTY", R::none, C::failing, std::nullopt},
        {"CLEAN", R::approved, C::passing, std::nullopt},
    };
    for (const auto& row : rows) {
        // Both sides are optional strings, so a row expecting nullopt demands that there is no
        // blocker at all.
        EXPECT_EQ(github::mergeBlocker(row.mergeState, row.review, row.ci), row.expected)
            << row.mergeState.value_or("-");
    }
}

TEST(GitHubMappingTests, MakePullRequestFields) {
    auto node = prNode("PR_kw", 42, "Acme/Widgets", "ghe.example.com");
    node["isDraft"] = true;
    node["reviewDecision"] = "CHANGES_REQUESTED";
    // An empty object is enough to count as auto-merge being enabled; the next test shows that
    // null means disabled.
    node["autoMergeRequest"] = JSONValue::object({});
    // Approvals are counted per distinct author. The two from "a" count once, and the null and the
    // missing author both become "ghost" and count once together. The review by "b" is not an
    // approval, and "approved" by "c" fails the case-sensitive match, which leaves 2.
    node["latestOpinionatedReviews"] = parsed(R"({"nodes":[
        {"state":"APPROVED","author":{"login":"a"}}, {"state":"APPROVED","author":{"login":"a"}},
        {"state":"APPROVED","author":null}, {"state":"APPROVED"}, {"state":"CHANGES_REQUESTED","author":{"login":"b"}},
        {"state":"approved","author":{"login":"c"}}]})");
    node["reviewThreads"] =
        parsed(R"({"nodes":[{"isResolved":false},{"isResolved":true},{"isResolved":false}]})");
    // The two commits disagree on purpose: the expected status is failing, so the last commit
    // decides and the earlier SUCCESS is ignored.
    node["commits"] = parsed(R"({"nodes":[{"commit":{"statusCheckRollup":{"state":"SUCCESS"}}},
                                          {"commit":{"statusCheckRollup":{"state":"FAILURE"}}}]})");

    // The spaces, capitals and port 443 around the host must make no difference: the key has to
    // equal one built from the plain lower-case host. Otherwise one pull request could end up
    // under two keys.
    const auto pr = mapped(node, " GHE.Example.com:443 ");
    EXPECT_EQ(pr.key, PRKey(Forge::github, "ghe.example.com", "Acme/Widgets", 42));
    // The repository name is checked on its own to show that its capitals survive, as the key
    // comparison alone might not reveal a change of case.
    EXPECT_EQ(pr.key.repo, "Acme/Widgets");
    EXPECT_EQ(pr.nodeID, "PR_kw");
    EXPECT_EQ(pr.title, "Pull request 42");
    EXPECT_EQ(pr.url.absoluteString(), "https://ghe.example.com/Acme/Widgets/pull/42");
    EXPECT_EQ(pr.author, "octocat");
    EXPECT_TRUE(pr.isDraft);
    EXPECT_EQ(pr.ci, CIStatus::failing);
    EXPECT_EQ(pr.review, ReviewDecision::changesRequested);
    EXPECT_EQ(pr.approvals, 2);  // "a" and "ghost"
    EXPECT_EQ(pr.approvalsRequired, std::nullopt);
    EXPECT_TRUE(pr.autoMergeEnabled);
    EXPECT_TRUE(pr.autoMergeAllowed);
    EXPECT_EQ(pr.defaultMergeMethod, MergeMethod::squash);
    EXPECT_EQ(pr.createdAt, date("2024-05-01T10:00:00Z"));
    EXPECT_EQ(pr.updatedAt, date("2024-05-02T10:00:00Z"));
    EXPECT_EQ(pr.unresolvedThreads, 2);
    // No merge state is set in this node, so the message comes from the review decision alone,
    // although the checks are failing.
    EXPECT_EQ(pr.mergeBlocker, "A reviewer requested changes.");
    EXPECT_EQ(pr.ownerAvatarURL, URL::parse("https://avatars.example/u/1"));
    // The node has no state key either, and a missing state counts as open.
    EXPECT_EQ(pr.state, PRState::open);
}

TEST(GitHubMappingTests, AbsentPartsFallToTheirDefaults) {
    auto node = prNode("PR_1", 1, "a/b");
    // A null author, as opposed to a missing key, has to decode and then map to "ghost".
    node["author"] = nullptr;
    node["autoMergeRequest"] = nullptr;
    node["commits"] = parsed(R"({"nodes":[{"commit":{"statusCheckRollup":null}}]})");
    // Replaces the whole repository object from the fixture. "FAST" is not a known merge method
    // and the avatar address is empty; both must end as nullopt instead of making the decoding
    // fail.
    node["repository"] =
        parsed(R"({"nameWithOwner":"a/b","autoMergeAllowed":false,"viewerDefaultMergeMethod":"FAST",
                                    "owner":{"avatarUrl":""}})");
    const auto pr = mapped(node);
    EXPECT_EQ(pr.author, "ghost");
    EXPECT_EQ(pr.ci, CIStatus::none);
    EXPECT_EQ(pr.review, ReviewDecision::none);
    EXPECT_EQ(pr.approvals, 0);
    EXPECT_EQ(pr.unresolvedThreads, 0);
    EXPECT_FALSE(pr.autoMergeEnabled);
    EXPECT_FALSE(pr.autoMergeAllowed);
    EXPECT_EQ(pr.defaultMergeMethod, std::nullopt);
    EXPECT_EQ(pr.ownerAvatarURL, std::nullopt);
    EXPECT_EQ(pr.mergeBlocker, std::nullopt);

    // Covers the other way to have no checks: above there is a commit whose rollup is null, here
    // there is no commit at all.
    node["commits"] = parsed(R"({"nodes":[]})");
    EXPECT_EQ(mapped(node).ci, CIStatus::none);
}

TEST(GitHubMappingTests, ConflictsAndMethods) {
    struct Row {
        std::optional<std::string> mergeable, mergeState;
        bool conflicts;
    };
    // Either signal is enough: CONFLICTING in mergeable or DIRTY in the merge state. The UNKNOWN
    // and DIRTY row shows that an undecided mergeable does not cancel DIRTY. With neither present
    // the answer is plain false, unlike in an activity, where it stays unknown.
    for (const auto& row : {Row{"CONFLICTING", std::nullopt, true}, Row{std::nullopt, "DIRTY", true},
                            Row{"UNKNOWN", "DIRTY", true}, Row{"MERGEABLE", std::nullopt, false},
                            Row{std::nullopt, std::nullopt, false}, Row{"MERGEABLE", "CLEAN", false}}) {
        auto node = prNode("PR_1", 1);
        // An absent value leaves the key out of the node, so these rows test missing fields and
        // not null ones.
        if (row.mergeable) node["mergeable"] = *row.mergeable;
        if (row.mergeState) node["mergeStateStatus"] = *row.mergeState;
        EXPECT_EQ(mapped(node).hasConflicts, row.conflicts)
            << row.mergeable.value_or("-") << " " << row.mergeState.value_or("-");
    }
    const std::pair<const char*, std::optional<MergeMethod>> methods[] = {{"MERGE", MergeMethod::merge},
                                                                          {"SQUASH", MergeMethod::squash},
                                                                          {"REBASE", MergeMethod::rebase},
                                                                          {"squash", std::nullopt}};
    // The loop variable text hides the fixture function of the same name within this loop.
    for (const auto& [text, method] : methods) {
        auto node = prNode("PR_1", 1, "a/b");
        // This repository has no owner, so each row also needs a node to decode without one.
        node["repository"] = JSONValue::object(
            {{"nameWithOwner", "a/b"}, {"autoMergeAllowed", true}, {"viewerDefaultMergeMethod", text}});
        EXPECT_EQ(mapped(node).defaultMergeMethod, method) << text;
    }
    // The mixed-case "Approved" falls to none, so a misspelt decision can never pass for an
    // approval.
    for (const auto& [text, review] : {std::pair{"APPROVED", ReviewDecision::approved},
                                       std::pair{"REVIEW_REQUIRED", ReviewDecision::reviewRequired},
                                       std::pair{"Approved", ReviewDecision::none}}) {
        auto node = prNode("PR_1", 1);
        node["reviewDecision"] = text;
        EXPECT_EQ(mapped(node).review, review) << text;
    }
}

TEST(GitHubMappingTests, StateAndClosingTime) {
    struct Row {
        std::optional<std::string> state, mergedAt, closedAt;
        PRState expectedState;
        std::optional<std::string> expectedClosed;
    };
    // The closing time depends on the state. An open pull request has none, even when the node
    // carries dates. A merged one takes mergedAt and falls back to closedAt, so 3 May wins over 4
    // May when both are given. A closed one uses closedAt alone, so a stray mergedAt still leaves
    // it empty. The unknown state "DRAFT" is treated as open.
    const Row rows[] = {
        {std::nullopt, std::nullopt, "2024-05-04T00:00:00Z", PRState::open, std::nullopt},
        {"OPEN", "2024-05-03T00:00:00Z", "2024-05-04T00:00:00Z", PRState::open, std::nullopt},
        {"MERGED", "2024-05-03T00:00:00Z", "2024-05-04T00:00:00Z", PRState::merged, "2024-05-03T00:00:00Z"},
        {"MERGED", std::nullopt, "2024-05-04T00:00:00Z", PRState::merged, "2024-05-04T00:00:00Z"},
        {"CLOSED", "2024-05-03T00:00:00Z", std::nullopt, PRState::closed, std::nullopt},
        {"CLOSED", std::nullopt, std::nullopt, PRState::closed, std::nullopt},
        {"DRAFT", std::nullopt, "2024-05-04T00:00:00Z", PRState::open, std::nullopt},
    };
    for (const auto& row : rows) {
        auto node = prNode("PR_1", 1);
        if (row.state) node["state"] = *row.state;
        if (row.mergedAt) node["mergedAt"] = *row.mergedAt;
        if (row.closedAt) node["closedAt"] = *row.closedAt;
        const auto pr = mapped(node);
        EXPECT_EQ(pr.state, row.expectedState);
        EXPECT_EQ(pr.closedAt,
                  row.expectedClosed ? std::optional(date(row.expectedClosed->c_str())) : std::nullopt);
    }
}

TEST(GitHubMappingTests, NodeListsSkipNullsAndOtherTypesButFailOnBrokenPullRequests) {
    auto good = prNode("PR_1", 1);
    // The list mixes a null, an empty object, an object with just a title, and a full node. The
    // two objects that are skipped have no id, while the broken nodes further down keep theirs.
    const auto data = fromJSON<github::PullRequestNodesData>(
        JSONValue::object(
            {{"viewer", JSONValue::object({{"login", "me"}})},
             {"nodes", JSONValue::array({nullptr, JSONValue::object({}),
                                         JSONValue::object({{"title", "an issue"}}), JSONValue(good)})}}),
        DateStyle::iso8601);
    // Skipped entries keep their place as empty values, so positions in the result still match
    // positions in the reply: the good node stays at index 3.
    ASSERT_EQ(data.nodes.size(), 4u);
    EXPECT_FALSE(data.nodes[0] || data.nodes[1] || data.nodes[2]);
    EXPECT_TRUE(data.nodes[3]);

    // Removes one required key at a time. A node that is recognisably a pull request but
    // incomplete has to fail the whole decoding, because dropping it silently would look as if it
    // did not exist.
    for (const char* key : {"number", "url", "repository", "createdAt"}) {
        auto broken = prNode("PR_1", 1);
        broken.erase(key);
        EXPECT_THROW(fromJSON<github::PullRequestNodesData>(
                         JSONValue::object({{"viewer", JSONValue::object({{"login", "me"}})},
                                            {"nodes", JSONValue::array({JSONValue(broken)})}}),
                         DateStyle::iso8601),
                     DecodingError)
            << key;
    }
    // A key that is present but cannot be parsed is as fatal as a missing one, for dates and for
    // URLs.
    auto badDate = prNode("PR_1", 1);
    badDate["updatedAt"] = "yesterday";
    EXPECT_THROW(fromJSON<github::PullRequestNode>(JSONValue(badDate), DateStyle::iso8601), DecodingError);
    auto badURL = prNode("PR_1", 1);
    badURL["url"] = "not a url";
    EXPECT_THROW(fromJSON<github::PullRequestNode>(JSONValue(badURL), DateStyle::iso8601), DecodingError);
}

TEST(GitHubMappingTests, ActivityComments) {
    // The input is out of time order on purpose. Review r2 has an empty body, so it yields no
    // comment of its own, yet its inline comments i1 and i2 are kept. Review r3 has a null
    // submittedAt, so it is dropped together with its inline comment i3.
    const auto activity = activityOf(R"({"id":"A","state":"OPEN",
      "comments":{"nodes":[
        {"id":"c2","author":null,"body":"late","url":"https://x.example/c2","createdAt":"2024-05-03T00:00:00Z"},
        {"id":"c1","author":{"login":"amy","avatarUrl":""},"body":"same time","createdAt":"2024-05-02T00:00:00Z"}]},
      "reviews":{"nodes":[
        {"id":"r1","author":{"login":"bob","avatarUrl":"https://avatars.example/bob"},"body":"looks good",
         "submittedAt":"2024-05-02T00:00:00Z","comments":{"nodes":[]}},
        {"id":"r2","author":{"login":"bob"},"body":"","submittedAt":"2024-05-01T00:00:00Z","comments":{"nodes":[
          {"id":"i1","author":{"login":"bob"},"body":"nit","path":"a.cpp","createdAt":"2024-05-01T00:00:00Z"},
          {"id":"i2","author":{"login":"bob"},"body":"no path","createdAt":"2024-05-01T00:00:01Z"}]}},
        {"id":"r3","author":{"login":"eve"},"body":"draft","submittedAt":null,"comments":{"nodes":[
          {"id":"i3","author":{"login":"eve"},"body":"hidden","createdAt":"2024-04-01T00:00:00Z"}]}}]}})");

    std::vector<std::string> ids;
    for (const auto& comment : activity.comments) ids.push_back(comment.id);
    // Issue comments, reviews and inline comments are merged into one list, oldest first. i1 and
    // i2 are a second apart on 1 May; c1 and r1 share the same time on 2 May, so the id decides
    // and c1 goes first; c2 of 3 May is last.
    EXPECT_EQ(ids, (std::vector<std::string>{"i1", "i2", "c1", "r1", "c2"}));

    const auto& i1 = activity.comments[0];
    EXPECT_EQ(i1.kind, CommentKind::reviewComment);
    EXPECT_EQ(i1.path, "a.cpp");
    // An inline comment without a path is kept, with the path left empty.
    EXPECT_EQ(activity.comments[1].path, std::nullopt);
    const auto& c1 = activity.comments[2];
    EXPECT_EQ(c1.kind, CommentKind::issueComment);
    // An empty avatar address counts as no avatar, just as for the repository owner.
    EXPECT_EQ(c1.authorAvatarURL, std::nullopt);
    const auto& r1 = activity.comments[3];
    EXPECT_EQ(r1.kind, CommentKind::review);
    // A review has no createdAt in the JSON; its time comes from submittedAt.
    EXPECT_EQ(r1.createdAt, date("2024-05-02T00:00:00Z"));
    EXPECT_EQ(r1.authorAvatarURL, URL::parse("https://avatars.example/bob"));
    const auto& c2 = activity.comments[4];
    EXPECT_EQ(c2.author, "ghost");
    EXPECT_EQ(c2.url, URL::parse("https://x.example/c2"));
}

TEST(GitHubMappingTests, ActivityStateConflictsAndChecks) {
    struct Row {
        std::string json;
        PRState state;
    };
    for (const auto& [json, state] : {
             // Either sign of a merge is enough: the merged flag overrides the state OPEN, and the
             // state MERGED holds even when the flag is false.
             Row{R"({"id":"A","state":"OPEN","merged":true})", PRState::merged},
             Row{R"({"id":"A","state":"MERGED","merged":false})", PRState::merged},
             Row{R"({"id":"A","state":"CLOSED"})", PRState::closed},
             Row{R"({"id":"A","state":"LOCKED"})", PRState::closed},
             Row{R"({"id":"A","state":"OPEN","merged":false})", PRState::open},
         }) {
        EXPECT_EQ(activityOf(json).state, state) << json;
    }
    // Conflicts have three values in an activity. A missing or UNKNOWN mergeable gives nullopt,
    // meaning not known yet, and must not be read as false, which needs an explicit MERGEABLE.
    EXPECT_EQ(activityOf(R"({"id":"A","state":"OPEN"})").hasConflicts, std::nullopt);
    EXPECT_EQ(activityOf(R"({"id":"A","state":"OPEN","mergeable":"UNKNOWN"})").hasConflicts, std::nullopt);
    EXPECT_EQ(activityOf(R"({"id":"A","state":"OPEN","mergeable":"MERGEABLE"})").hasConflicts, false);
    EXPECT_EQ(activityOf(R"({"id":"A","state":"OPEN","mergeable":"CONFLICTING"})").hasConflicts, true);

    // No commit means no checks value at all. A commit without a rollup still gives one, with
    // status none and the commit's oid, so a caller can tell the two cases apart.
    EXPECT_EQ(activityOf(R"({"id":"A","state":"OPEN","commits":{"nodes":[]}})").checks, std::nullopt);
    EXPECT_EQ(
        activityOf(R"({"id":"A","state":"OPEN","commits":{"nodes":[{"commit":{"oid":"abc"}}]}})").checks,
        (PRChecks{CIStatus::none, "abc"}));
    EXPECT_EQ(activityOf(R"({"id":"A","state":"OPEN","commits":{"nodes":[
                  {"commit":{"oid":"abc","statusCheckRollup":{"state":"EXPECTED"}}}]}})")
                  .checks,
              (PRChecks{CIStatus::pending, "abc"}));
}

TEST(GitHubMappingTests, CommentAndClosedOrders) {
    const auto comment = [](const char* id, const char* time) {
        PRComment c;
        c.id = id;
        c.createdAt = date(time);
        return c;
    };
    // The earlier comment goes first even though its id "b" sorts after "a": ids matter only when
    // the times are equal.
    EXPECT_TRUE(commentOrder(comment("b", "2024-01-01T00:00:00Z"), comment("a", "2024-01-02T00:00:00Z")));
    EXPECT_TRUE(commentOrder(comment("a", "2024-01-01T00:00:00Z"), comment("b", "2024-01-01T00:00:00Z")));
    // Equal comments must not order before each other, since the standard sort functions require a
    // strict weak ordering.
    EXPECT_FALSE(commentOrder(comment("a", "2024-01-01T00:00:00Z"), comment("a", "2024-01-01T00:00:00Z")));

    const auto closed = [](std::int64_t number, std::optional<const char*> time) {
        PullRequest pr;
        pr.key = PRKey(Forge::github, "github.com", "acme/x", number);
        if (time) pr.closedAt = date(*time);
        return pr;
    };
    // Expected order is latest closing time first, then the lower number, with undated ones last.
    // Number 3 is placed before 2 although both closed at the same time, so a stable sort without
    // the tie rule would leave 3 ahead and fail the test.
    std::vector<PullRequest> prs{closed(1, std::nullopt), closed(3, "2024-01-01T00:00:00Z"),
                                 closed(2, "2024-01-01T00:00:00Z"), closed(4, "2024-02-01T00:00:00Z")};
    std::stable_sort(prs.begin(), prs.end(), closedOrder);
    std::vector<std::int64_t> numbers;
    for (const auto& pr : prs) numbers.push_back(pr.key.number);
    EXPECT_EQ(numbers, (std::vector<std::int64_t>{4, 2, 3, 1}));
}

TEST(GitHubGraphQLTests, EnvelopeErrorsAndTolerance) {
    EXPECT_TRUE(
        github::decodeResponse<github::ViewerData>(R"({"data":{"viewer":{"login":"x"}}})").errors.empty());
    // A null errors value reads as an empty list, and null data is accepted and leaves data empty
    // instead of throwing.
    EXPECT_TRUE(github::decodeResponse<github::ViewerData>(R"({"data":null,"errors":null})").errors.empty());
    EXPECT_FALSE(github::decodeResponse<github::ViewerData>(R"({"data":null})").data);
    // Errors are decoded strictly: a message is required, and a path element must be a string or a
    // number, so true is rejected.
    EXPECT_THROW(github::decodeResponse<github::ViewerData>(R"({"errors":[{"path":["nodes",1]}]})"),
                 DecodingError);
    EXPECT_THROW(github::decodeResponse<github::ViewerData>(R"({"errors":[{"message":"m","path":[true]}]})"),
                 DecodingError);

    // Wraps a single error in a reply without data, which also shows that the data key may be
    // missing. The call to at(0) throws if the error was not decoded.
    const auto tolerable = [](const char* error) {
        const auto response =
            github::decodeResponse<github::ViewerData>(std::string(R"({"errors":[)") + error + "]}");
        return github::isTolerableNodeError(response.errors.at(0));
    };
    // Tolerated errors need a type of FORBIDDEN or NOT_FOUND and a path of exactly "nodes" and a
    // number. Such an error concerns one entry in the list, so the other nodes remain usable.
    EXPECT_TRUE(tolerable(R"({"type":"FORBIDDEN","path":["nodes",3],"message":"m"})"));
    EXPECT_TRUE(tolerable(R"({"type":"NOT_FOUND","path":["nodes",0],"message":"m"})"));
    // Each rejected case breaks one condition: the index is a string, the path has a third part,
    // the path is missing, the first part is "node", the type is another one, or the type is
    // missing.
    EXPECT_FALSE(tolerable(R"({"type":"FORBIDDEN","path":["nodes","3"],"message":"m"})"));
    EXPECT_FALSE(tolerable(R"({"type":"FORBIDDEN","path":["nodes",3,"id"],"message":"m"})"));
    EXPECT_FALSE(tolerable(R"({"type":"NOT_FOUND","message":"m"})"));
    EXPECT_FALSE(tolerable(R"({"type":"NOT_FOUND","path":["node",1],"message":"m"})"));
    EXPECT_FALSE(tolerable(R"({"type":"RATE_LIMITED","path":["nodes",1],"message":"m"})"));
    EXPECT_FALSE(tolerable(R"({"path":["nodes",1],"message":"m"})"));
}

}  // namespace
}  // namespace tarnwell
