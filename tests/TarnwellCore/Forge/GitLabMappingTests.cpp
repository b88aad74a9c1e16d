/*
 * Checks how a GitLab merge-request node becomes a PullRequest, and the small conversions on the
 * way: iid, pipeline status, approvals, merge blocker, dates and avatar address. Most tests change
 * a fixture node and pass it to mapped(), which serialises it, decodes it and maps it; the others
 * call one conversion directly with a table of inputs. Decoding and mapping fail differently: a
 * missing or badly typed member throws DecodingError from decodeNode(), while an iid that isn't a
 * number is found only in mapping and throws ForgeError.
 */
#include <gtest/gtest.h>

#include "TarnwellCore/Forge/ForgeError.h"
#include "TarnwellCore/Forge/GitLabMapping.h"
#include "TarnwellCore/JSON/ISO8601.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "tests/TarnwellCore/Forge/GitLabFixtures.h"

namespace tarnwell::gitlab {
namespace {

using gitlabtest::json;

// Goes through text, not straight from the nlohmann value, so the production JSON reader takes
// part in each test and its treatment of null and absent members is covered too.
MergeRequestNode decodeNode(const json& value) {
    return decode<MergeRequestNode>(parseJSON(value.dump()));
}

// The default host is the one in the fixture's webUrl; tests pass another when the key or the
// avatar address depends on it.
PullRequest mapped(const json& value, std::string_view host = "gitlab.example.com") {
    return mapMergeRequest(decodeNode(value), host);
}

// Builds an approvedBy connection with distinct usernames, reviewer0 up to reviewer(count - 1). A
// count of zero gives an empty list, not a null one.
json approvers(int count) {
    json nodes = json::array();
    for (int i = 0; i < count; ++i) nodes.push_back({{"username", "reviewer" + std::to_string(i)}});
    return {{"nodes", nodes}};
}

TEST(GitLabMapping, IIDParse) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> number;
    };
    // One leading sign is accepted and the rest must be ASCII digits. The limits are those of a
    // signed 64-bit integer: 9223372036854775807 parses, and one more gives none instead of
    // wrapping round. Spaces, a trailing newline and a second sign are refused, as is the last
    // case, a digit from outside ASCII written as its two UTF-8 bytes.
    const Case cases[] = {
        {"42", 42},
        {"0", 0},
        {"+7", 7},
        {"-3", -3},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-5", std::nullopt},
        {"4 2", std::nullopt},
        {" 42", std::nullopt},
        {"42\n", std::nullopt},
        {"abc", std::nullopt},
        {"\xd9\xa3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseIID(c.text), c.number) << c.text;
}

// The node decodes, because the iid is a JSON string as expected; the error comes from the mapping
// step. FAIL() covers the case where nothing is thrown, and an exception of another type would
// escape the catch and fail the test as well.
TEST(GitLabMapping, IIDThatIsNotANumberFailsWithItsTextQuoted) {
    json n = gitlabtest::node(1);
    n["iid"] = "abc";
    try {
        mapped(n);
        FAIL() << "expected a decoding error";
    } catch (const ForgeError& error) {
        // Compares the whole error, so both its kind and the quoted iid text are part of what
        // callers can rely on.
        EXPECT_EQ(error, ForgeError::decoding("merge request IID \"abc\" is not a number"));
    }
}

TEST(GitLabMapping, PipelineStatuses) {
    struct Case {
        std::optional<std::string> status;
        CIStatus ci;
    };
    // Names match by exact case, so "success" counts as unknown and gives none, the same as an
    // absent pipeline. Cancelled pipelines count as failing, not as absent, and MANUAL counts as
    // pending although nothing may be running. SKIPPED gives none: it neither passed nor failed.
    const Case cases[] = {
        {std::nullopt, CIStatus::none},
        {"SUCCESS", CIStatus::passing},
        {"success", CIStatus::none},
        {"FAILED", CIStatus::failing},
        {"CANCELED", CIStatus::failing},
        {"CANCELING", CIStatus::failing},
        {"CREATED", CIStatus::pending},
        {"WAITING_FOR_RESOURCE", CIStatus::pending},
        {"WAITING_FOR_CALLBACK", CIStatus::pending},
        {"PREPARING", CIStatus::pending},
        {"PENDING", CIStatus::pending},
        {"RUNNING", CIStatus::pending},
        {"MANUAL", CIStatus::pending},
        {"SCHEDULED", CIStatus::pending},
        {"SKIPPED", CIStatus::none},
    };
    for (const auto& c : cases) EXPECT_EQ(pipelineCIStatus(c.status), c.ci) << c.status.value_or("(absent)");
}

// A number is named only when it is positive. Unknown, zero and negative counts share the sentence
// without a number, so a count that doesn't add up never reaches the user as "0 more" or "-2
// more". One is singular, two and up are plural.
TEST(GitLabMapping, ApprovalsNeededTexts) {
    EXPECT_EQ(approvalsNeededText(std::nullopt), "It needs approval before it can merge.");
    EXPECT_EQ(approvalsNeededText(0), "It needs approval before it can merge.");
    EXPECT_EQ(approvalsNeededText(-2), "It needs approval before it can merge.");
    EXPECT_EQ(approvalsNeededText(1), "It needs 1 more approval before it can merge.");
    EXPECT_EQ(approvalsNeededText(2), "It needs 2 more approvals before it can merge.");
    EXPECT_EQ(approvalsNeededText(12), "It needs 12 more approvals before it can merge.");
}

TEST(GitLabMapping, MergeStatusSentences) {
    struct Case {
        std::optional<std::string> status;
        bool needsApproval;
        std::optional<std::int64_t> missing;
        std::optional<std::string> sentence;
    };
    // The two approval sentences come up in several rows: oneMore when exactly one approval is
    // missing, needs when the number is unknown or zero.
    const std::string oneMore = "It needs 1 more approval before it can merge.";
    const std::string needs = "It needs approval before it can merge.";
    // The rows fix which reason wins. A specific status beats approvals: CI_MUST_PASS with two
    // missing still names the pipeline. MERGEABLE, UNCHECKED and an absent status name approvals
    // when needsApproval is true, while CHECKING with 3 missing but needsApproval false gives
    // nothing. Draft and conflict give no sentence here. An unknown status is shown in lower case
    // with spaces for underscores, so SOME_NEW_CHECK reads "some new check"; "mergeable" takes
    // that path too, as case matters.
    const Case cases[] = {
        {std::nullopt, false, std::nullopt, std::nullopt},
        {std::nullopt, true, 1, oneMore},
        {"MERGEABLE", false, 0, std::nullopt},
        {"MERGEABLE", true, 1, oneMore},
        {"UNCHECKED", true, std::nullopt, needs},
        {"CHECKING", false, 3, std::nullopt},
        {"PREPARING", false, std::nullopt, std::nullopt},
        {"APPROVALS_SYNCING", false, std::nullopt, std::nullopt},
        {"DRAFT_STATUS", false, std::nullopt, std::nullopt},
        {"CONFLICT", false, std::nullopt, std::nullopt},
        {"NOT_APPROVED", false, std::nullopt, needs},
        {"NOT_APPROVED", false, 1, oneMore},
        {"NOT_APPROVED", true, 0, needs},
        {"CI_MUST_PASS", true, 2, "The pipeline must succeed before it can merge."},
        {"CI_STILL_RUNNING", false, std::nullopt, "The pipeline is still running."},
        {"DISCUSSIONS_NOT_RESOLVED", false, std::nullopt, "Resolve every thread before merging."},
        {"REQUESTED_CHANGES", false, std::nullopt, "A reviewer requested changes."},
        {"NEED_REBASE", false, std::nullopt, "Rebase onto the target branch before merging."},
        {"BLOCKED_STATUS", false, std::nullopt, "Merge the merge requests it depends on first."},
        {"NOT_OPEN", false, std::nullopt, "The merge request isn't open."},
        {"EXTERNAL_STATUS_CHECKS", false, std::nullopt,
         "External status checks must pass before it can merge."},
        {"JIRA_ASSOCIATION", false, std::nullopt, "The title or description must reference a Jira issue."},
        {"LOCKED_PATHS", false, std::nullopt, "It changes locked paths."},
        {"LOCKED_LFS_FILES", false, std::nullopt, "It changes locked LFS files."},
        {"MERGE_TIME", false, std::nullopt, "It can't merge until its scheduled merge time."},
        {"SECURITY_POLICIES_VIOLATIONS", false, std::nullopt, "Security policies aren't satisfied yet."},
        {"SECURITY_POLICY_PIPELINE_CHECK", false, std::nullopt, "Security policies aren't satisfied yet."},
        {"TITLE_NOT_MATCHING", false, std::nullopt, "The title doesn't match the project's required format."},
        {"COMMITS_STATUS", false, std::nullopt, "The source branch is missing or has no commits."},
        {"SOME_NEW_CHECK", false, std::nullopt, "GitLab reports it can't merge yet (some new check)."},
        {"mergeable", true, 1, "GitLab reports it can't merge yet (mergeable)."},
        {"", false, std::nullopt, "GitLab reports it can't merge yet ()."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mergeStatusBlocker(c.status, c.needsApproval, c.missing), c.sentence)
            << c.status.value_or("(absent)");
    }
}

TEST(GitLabMapping, ReviewApprovalsAndBlockerFromTheNode) {
    // The required count and the status are json rather than optionals, so a row can put an
    // explicit null into the node.
    struct Case {
        const char* name;
        bool approved;
        int approvers;
        json required;
        json status;
        ReviewDecision review;
        std::optional<std::string> blocker;
    };
    // The missing count is the required count less the approvers: 2 required and 1 given leaves "1
    // more". An approved node counts as approved when somebody approved or approvals were
    // required; with neither, the review is none, as there was nothing to decide. When not
    // approved, reviewRequired needs a known requirement that isn't met yet, so 3 approvers
    // against 1 required gives none, and the NOT_APPROVED status then yields the sentence without
    // a number.
    const Case cases[] = {
        {"approved with two approvers", true, 2, nullptr, nullptr, ReviewDecision::approved, std::nullopt},
        {"approved, nobody required, none approved", true, 0, nullptr, nullptr, ReviewDecision::none,
         std::nullopt},
        {"approved, one required, approver list empty", true, 0, 1, nullptr, ReviewDecision::approved,
         std::nullopt},
        {"one of two approvals, not approved", false, 1, 2, "NOT_APPROVED", ReviewDecision::reviewRequired,
         "It needs 1 more approval before it can merge."},
        {"one of two, status absent", false, 1, 2, nullptr, ReviewDecision::reviewRequired,
         "It needs 1 more approval before it can merge."},
        {"one of two, mergeable", false, 1, 2, "MERGEABLE", ReviewDecision::reviewRequired,
         "It needs 1 more approval before it can merge."},
        {"none of three", false, 0, 3, nullptr, ReviewDecision::reviewRequired,
         "It needs 3 more approvals before it can merge."},
        {"requirement unknown, not approved status", false, 0, nullptr, "NOT_APPROVED", ReviewDecision::none,
         "It needs approval before it can merge."},
        {"requirement unknown, conflict", false, 0, nullptr, "CONFLICT", ReviewDecision::none, std::nullopt},
        {"more approvers than required", false, 3, 1, "NOT_APPROVED", ReviewDecision::none,
         "It needs approval before it can merge."},
        {"pipeline wins over approvals", false, 0, 2, "CI_MUST_PASS", ReviewDecision::reviewRequired,
         "The pipeline must succeed before it can merge."},
    };
    for (const auto& c : cases) {
        json n = gitlabtest::node(1);
        n["approved"] = c.approved;
        // The approvals expected below come from the length of this list, not from the required
        // count or the approved flag.
        n["approvedBy"] = approvers(c.approvers);
        n["approvalsRequired"] = c.required;
        n["detailedMergeStatus"] = c.status;
        const PullRequest pr = mapped(n);
        EXPECT_EQ(pr.review, c.review) << c.name;
        EXPECT_EQ(pr.approvals, c.approvers) << c.name;
        EXPECT_EQ(pr.mergeBlocker, c.blocker) << c.name;
    }
}

TEST(GitLabMapping, NullApproversCountAndMissingApproversGiveZero) {
    json n = gitlabtest::node(1);
    // A null entry still stands for an approver, so this list of one null and one named user
    // counts as 2. A null list and an absent approvedBy both count as 0 instead of failing the
    // decode.
    n["approvedBy"] = {{"nodes", json::array({nullptr, {{"username", "bob"}}})}};
    EXPECT_EQ(mapped(n).approvals, 2);
    n["approvedBy"] = {{"nodes", nullptr}};
    EXPECT_EQ(mapped(n).approvals, 0);
    n.erase("approvedBy");
    EXPECT_EQ(mapped(n).approvals, 0);
}

TEST(GitLabMapping, FullRecord) {
    json n = gitlabtest::node(42, "grp/sub/proj");
    n["draft"] = true;
    n["headPipeline"] = {{"status", "RUNNING"}};
    n["conflicts"] = true;
    n["autoMergeEnabled"] = true;
    n["resolvableDiscussionsCount"] = 4;
    n["resolvedDiscussionsCount"] = 1;
    // Upper-case letters and the default HTTPS port are given on purpose: the key must come out in
    // lower case and without :443, so that one merge request can't end up under two keys.
    const PullRequest pr = mapped(n, "GitLab.Example.com:443");
    EXPECT_EQ(pr.key, PRKey(Forge::gitlab, "gitlab.example.com", "grp/sub/proj", 42));
    // The fixture adds 1000 to the iid, so 42 becomes 1042.
    EXPECT_EQ(pr.nodeID, "gid://gitlab/MergeRequest/1042");
    EXPECT_EQ(pr.title, "MR 42");
    EXPECT_EQ(pr.url.absoluteString(), "https://gitlab.example.com/grp/sub/proj/-/merge_requests/42");
    EXPECT_EQ(pr.author, "alice");
    EXPECT_TRUE(pr.isDraft);
    EXPECT_EQ(pr.ci, CIStatus::pending);
    EXPECT_EQ(pr.approvalsRequired, 0);
    EXPECT_TRUE(pr.hasConflicts);
    EXPECT_TRUE(pr.autoMergeEnabled);
    // The node has no member of this name; the mapping sets it without being told by the server.
    EXPECT_TRUE(pr.autoMergeAllowed);
    EXPECT_EQ(pr.defaultMergeMethod, std::nullopt);
    EXPECT_EQ(pr.createdAt, parseISO8601Date("2024-05-01T10:00:00Z"));
    EXPECT_EQ(pr.updatedAt, parseISO8601Date("2024-05-02T10:00:00Z"));
    // 4 resolvable threads less 1 resolved leaves 3.
    EXPECT_EQ(pr.unresolvedThreads, 3);
    // The status is still MERGEABLE, so the draft and conflict flags set above don't produce a
    // blocker sentence by themselves.
    EXPECT_EQ(pr.mergeBlocker, std::nullopt);
    // The avatar base keeps the host as received; the key's host is normalised.
    ASSERT_TRUE(pr.ownerAvatarURL);
    EXPECT_EQ(pr.ownerAvatarURL->absoluteString(), "https://GitLab.Example.com:443/uploads/group.png");
    // The fixture has no state member, and a node without one maps to open with no closing time.
    EXPECT_EQ(pr.state, PRState::open);
    EXPECT_EQ(pr.closedAt, std::nullopt);
}

TEST(GitLabMapping, AbsentOptionalMembersTakeTheirDefaults) {
    json n = gitlabtest::node(5);
    // These members are erased, while author and group below are set to null, so the test covers
    // both ways for a value to be missing.
    for (const char* member : {"webUrl", "headPipeline", "approvalsRequired", "resolvableDiscussionsCount",
                               "resolvedDiscussionsCount", "detailedMergeStatus"}) {
        n.erase(member);
    }
    n["author"] = nullptr;
    n["project"]["group"] = nullptr;
    const PullRequest pr = mapped(n);
    EXPECT_EQ(pr.author, "ghost");
    EXPECT_EQ(pr.ci, CIStatus::none);
    // An absent requirement stays unknown. It must not turn into 0, which would claim that no
    // approval is needed.
    EXPECT_EQ(pr.approvalsRequired, std::nullopt);
    EXPECT_EQ(pr.unresolvedThreads, 0);
    // Without webUrl the address is built from the key, so the mapped record still has a link.
    EXPECT_EQ(pr.url, pr.key.webURL());
    EXPECT_EQ(pr.ownerAvatarURL, std::nullopt);
    EXPECT_EQ(pr.mergeBlocker, std::nullopt);
}

TEST(GitLabMapping, UnresolvedThreadsNeverNegative) {
    json n = gitlabtest::node(1);
    n["resolvableDiscussionsCount"] = 5;
    n["resolvedDiscussionsCount"] = 7;
    // 5 less 7 would be -2 and is held at 0. Further down, a missing resolved count is taken as 0,
    // which leaves all 4 threads unresolved.
    EXPECT_EQ(mapped(n).unresolvedThreads, 0);
    n["resolvableDiscussionsCount"] = 4;
    n.erase("resolvedDiscussionsCount");
    EXPECT_EQ(mapped(n).unresolvedThreads, 4);
}

TEST(GitLabMapping, StateAndClosingTime) {
    const std::string t1 = "2024-06-01T08:00:00Z";
    const std::string t2 = "2024-06-02T08:00:00Z";
    struct Case {
        json state;
        json mergedAt;
        json closedAt;
        PRState expected;
        std::optional<std::string> closed;
    };
    // A merged request closes at mergedAt and falls back to closedAt; a closed one uses closedAt
    // and ignores mergedAt, so with both dates set "merged" takes t1 and "closed" takes t2. Other
    // states, including "locked", null and the upper-case "MERGED", map to open, and an open
    // request has no closing time even when the node carries dates.
    const Case cases[] = {
        {"merged", t1, t2, PRState::merged, t1},
        {"merged", nullptr, t2, PRState::merged, t2},
        {"closed", t1, t2, PRState::closed, t2},
        {"closed", nullptr, nullptr, PRState::closed, std::nullopt},
        {"opened", t1, t2, PRState::open, std::nullopt},
        {"locked", nullptr, nullptr, PRState::open, std::nullopt},
        {"MERGED", t1, nullptr, PRState::open, std::nullopt},
        {nullptr, nullptr, t2, PRState::open, std::nullopt},
    };
    for (const auto& c : cases) {
        json n = gitlabtest::node(1);
        n["state"] = c.state;
        n["mergedAt"] = c.mergedAt;
        n["closedAt"] = c.closedAt;
        const PullRequest pr = mapped(n);
        EXPECT_EQ(pr.state, c.expected) << c.state;
        EXPECT_EQ(pr.closedAt, c.closed ? parseISO8601Date(*c.closed) : std::nullopt) << c.state;
    }
}

TEST(GitLabMapping, AvatarURLs) {
    struct Case {
        std::optional<std::string> avatar;
        std::string host;
        std::optional<std::string> url;
    };
    // A relative path is joined to the host with exactly one slash, whether or not it starts with
    // one, and a port is kept. A full address is returned as it is, without regard to the host. An
    // empty path gives none instead of the bare host, and a space in the host or the path also
    // gives none rather than an invalid URL.
    const Case cases[] = {
        {"/uploads/a.png", "gitlab.example.com", "https://gitlab.example.com/uploads/a.png"},
        {"uploads/a.png", "gitlab.example.com", "https://gitlab.example.com/uploads/a.png"},
        {"/uploads/a.png", "gitlab.example.com:8443", "https://gitlab.example.com:8443/uploads/a.png"},
        {"https://cdn.example.com/a.png?s=4", "gitlab.example.com", "https://cdn.example.com/a.png?s=4"},
        {"", "gitlab.example.com", std::nullopt},
        {std::nullopt, "gitlab.example.com", std::nullopt},
        {"/uploads/a.png", "bad host", std::nullopt},
        {"/a b.png", "gitlab.example.com", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto url = absoluteAvatarURL(c.avatar, c.host);
        // Turns the URL into an optional text, so that a missing result and a wrong one are
        // compared in the same way.
        EXPECT_EQ(url ? std::optional(url->absoluteString()) : std::nullopt, c.url)
            << c.avatar.value_or("(absent)");
    }
}

TEST(GitLabMapping, RequiredMembersMustBePresentAndNonNull) {
    // Both forms are tried for each member, since an absent member and an explicit null can take
    // different paths in a decoder and must both be refused.
    for (const char* member : {"id", "iid", "title", "draft", "approved", "conflicts", "autoMergeEnabled",
                               "createdAt", "updatedAt", "project"}) {
        json missing = gitlabtest::node(1);
        missing.erase(member);
        EXPECT_THROW(decodeNode(missing), DecodingError) << member;
        json null = gitlabtest::node(1);
        null[member] = nullptr;
        EXPECT_THROW(decodeNode(null), DecodingError) << member;
    }
    json badDate = gitlabtest::node(1);
    badDate["updatedAt"] = "yesterday";
    EXPECT_THROW(decodeNode(badDate), DecodingError);
    // The pipeline may be absent, but one that is present needs its status, so an empty object is
    // an error and not "no pipeline".
    json pipelineWithoutStatus = gitlabtest::node(1);
    pipelineWithoutStatus["headPipeline"] = json::object();
    EXPECT_THROW(decodeNode(pipelineWithoutStatus), DecodingError);
}

TEST(GitLabMapping, LookupByIDsSkipsNullAliasesAndNeverTakesTheViewerForOne) {
    // The viewer shares the top level with the numbered aliases, so the decoder has to tell them
    // apart by name. A null alias, here m1, is left out of the map, which keeps m0 and m2 under
    // their own names and doesn't renumber them.
    const json data = {{"currentUser", {{"username", "alice"}}},
                       {"m0", gitlabtest::withState(gitlabtest::node(1), "opened")},
                       {"m1", nullptr},
                       {"m2", gitlabtest::withState(gitlabtest::node(3), "merged")}};
    const auto decoded = decode<MergeRequestsByIDData>(parseJSON(data.dump()));
    ASSERT_TRUE(decoded.currentUser);
    EXPECT_EQ(decoded.currentUser->username, "alice");
    ASSERT_EQ(decoded.mergeRequests.size(), 2u);
    EXPECT_EQ(decoded.mergeRequests.at("m0").iid, "1");
    EXPECT_EQ(decoded.mergeRequests.at("m2").iid, "3");

    // Only null means "not found". An alias holding an incomplete node must fail the whole decode,
    // or a malformed answer would look like a missing merge request.
    json broken = data;
    broken["m1"] = {{"id", "gid://gitlab/MergeRequest/9"}};
    EXPECT_THROW(decode<MergeRequestsByIDData>(parseJSON(broken.dump())), DecodingError);
}

}  // namespace
}  // namespace tarnwell::gitlab
