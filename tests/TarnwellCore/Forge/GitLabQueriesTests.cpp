#include <gtest/gtest.h>

#include "TarnwellCore/Forge/GitLabQueries.h"

namespace tarnwell::gitlab {
namespace {

const std::string fullFragment =
    "fragment PullRequestFields on MergeRequest {\n"
    "  id\n"
    "  iid\n"
    "  title\n"
    "  webUrl\n"
    "  draft\n"
    "  author { username }\n"
    "  headPipeline { status }\n"
    "  approvedBy { nodes { username } }\n"
    "  approved\n"
    "  approvalsRequired\n"
    "  resolvableDiscussionsCount\n"
    "  resolvedDiscussionsCount\n"
    "  detailedMergeStatus\n"
    "  conflicts\n"
    "  autoMergeEnabled\n"
    "  createdAt\n"
    "  updatedAt\n"
    "  project { fullPath group { avatarUrl } }\n"
    "}";

TEST(GitLabQueries, FragmentHasEveryOptionalFieldWhenAllAreSupported) {
    EXPECT_EQ(pullRequestFieldsFragment(FieldSupport{}), fullFragment);
}

TEST(GitLabQueries, FragmentLeavesOutTheFieldsThatAreSwitchedOff) {
    EXPECT_EQ(
        pullRequestFieldsFragment(FieldSupport{false, false, false}),
        "fragment PullRequestFields on MergeRequest {\n"
        "  id\n  iid\n  title\n  webUrl\n  draft\n  author { username }\n  headPipeline { status }\n"
        "  approvedBy { nodes { username } }\n  approved\n  conflicts\n  autoMergeEnabled\n  createdAt\n"
        "  updatedAt\n  project { fullPath group { avatarUrl } }\n}");
    const std::string onlyCounts = pullRequestFieldsFragment(FieldSupport{false, true, false});
    EXPECT_NE(onlyCounts.find(
                  "  approved\n  resolvableDiscussionsCount\n  resolvedDiscussionsCount\n  conflicts\n"),
              std::string::npos);
}

TEST(GitLabQueries, OpenMergeRequestsQueryIsExact) {
    EXPECT_EQ(
        openMergeRequestsQuery(FieldSupport{}),
        "query($fullPath: ID!, $username: String!, $after: String) {\n"
        "  group(fullPath: $fullPath) {\n"
        "    mergeRequests(state: opened, authorUsername: $username, includeSubgroups: true, first: 100, "
        "after: $after) {\n"
        "      pageInfo { hasNextPage endCursor }\n"
        "      nodes { ...PullRequestFields }\n"
        "    }\n"
        "  }\n"
        "}\n" +
            fullFragment);
}

TEST(GitLabQueries, FinishedQueryWithBothKindsIsExact) {
    EXPECT_EQ(finishedMergeRequestsQuery({FinishedMergeRequests::merged, FinishedMergeRequests::closed},
                                         FieldSupport{}),
              "query($fullPath: ID!, $username: String!, $mergedSince: Time!, $mergedCursor: String, "
              "$closedSince: Time!, "
              "$closedCursor: String) {\n"
              "  group(fullPath: $fullPath) {\n"
              "    merged: mergeRequests(state: merged, authorUsername: $username, includeSubgroups: true, "
              "mergedAfter: "
              "$mergedSince, first: 100, after: $mergedCursor) {\n"
              "      pageInfo { hasNextPage endCursor }\n"
              "      nodes { state mergedAt closedAt ...PullRequestFields }\n"
              "    }\n"
              "    closed: mergeRequests(state: closed, authorUsername: $username, includeSubgroups: true, "
              "updatedAfter: "
              "$closedSince, first: 100, after: $closedCursor) {\n"
              "      pageInfo { hasNextPage endCursor }\n"
              "      nodes { state mergedAt closedAt ...PullRequestFields }\n"
              "    }\n"
              "  }\n"
              "}\n" +
                  fullFragment);
}

TEST(GitLabQueries, FinishedQueryForOneKindHasOnlyThatBlock) {
    EXPECT_EQ(finishedMergeRequestsQuery({FinishedMergeRequests::closed}, FieldSupport{}),
              "query($fullPath: ID!, $username: String!, $closedSince: Time!, $closedCursor: String) {\n"
              "  group(fullPath: $fullPath) {\n"
              "    closed: mergeRequests(state: closed, authorUsername: $username, includeSubgroups: true, "
              "updatedAfter: $closedSince, first: 100, after: $closedCursor) {\n"
              "      pageInfo { hasNextPage endCursor }\n"
              "      nodes { state mergedAt closedAt ...PullRequestFields }\n"
              "    }\n"
              "  }\n"
              "}\n" +
                  fullFragment);
}

TEST(GitLabQueries, MergeRequestQueryIsExact) {
    EXPECT_EQ(mergeRequestQuery(FieldSupport{}),
              "query($fullPath: ID!, $iid: String!) {\n"
              "  project(fullPath: $fullPath) {\n"
              "    mergeRequest(iid: $iid) { ...PullRequestFields }\n"
              "  }\n"
              "}\n" +
                  fullFragment);
}

TEST(GitLabQueries, LookupByIDCarriesTheIDsAsLiterals) {
    const std::vector<std::string> ids{"gid://gitlab/MergeRequest/1", "gid://gitlab/MergeRequest/2"};
    EXPECT_EQ(mergeRequestsByIDQuery(ids, false, FieldSupport{}),
              "query {\n"
              "  currentUser { username }\n"
              "  m0: mergeRequest(id: \"gid://gitlab/MergeRequest/1\") { state ...PullRequestFields }\n"
              "  m1: mergeRequest(id: \"gid://gitlab/MergeRequest/2\") { state ...PullRequestFields }\n"
              "}\n" +
                  fullFragment);
    EXPECT_EQ(mergeRequestsByIDQuery({ids[0]}, true, FieldSupport{false, true, true}),
              "query {\n"
              "  currentUser { username }\n"
              "  m0: mergeRequest(id: \"gid://gitlab/MergeRequest/1\") { state mergedAt closedAt "
              "...PullRequestFields }\n"
              "}\n" +
                  pullRequestFieldsFragment(FieldSupport{false, true, true}));
}

TEST(GitLabQueries, ActivityQueryIsExact) {
    EXPECT_EQ(activityQuery({"gid://gitlab/MergeRequest/7", "gid://gitlab/MergeRequest/8"}),
              "query {\n"
              "  m0: mergeRequest(id: \"gid://gitlab/MergeRequest/7\") { ...ActivityFields }\n"
              "  m1: mergeRequest(id: \"gid://gitlab/MergeRequest/8\") { ...ActivityFields }\n"
              "}\n"
              "fragment ActivityFields on MergeRequest {\n"
              "  state\n"
              "  conflicts\n"
              "  diffHeadSha\n"
              "  headPipeline { status }\n"
              "  notes(last: 100) {\n"
              "    nodes {\n"
              "      id\n"
              "      system\n"
              "      body\n"
              "      url\n"
              "      createdAt\n"
              "      author { username avatarUrl }\n"
              "      position { filePath }\n"
              "    }\n"
              "  }\n"
              "}");
}

TEST(GitLabQueries, StringLiteralEscaping) {
    struct Case {
        std::string text;
        std::string literal;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"a\tb\"c\\d\x01", "\"a\\tb\\\"c\\\\d\\u0001\""},
        {"line\nfeed\rreturn", "\"line\\nfeed\\rreturn\""},
        {"\x1f\x0b", "\"\\u001F\\u000B\""},
        {"Ünïcode \x7f", "\"Ünïcode \x7f\""},
        {"\") { id } evil: mergeRequest(id: \"", "\"\\\") { id } evil: mergeRequest(id: \\\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(graphQLStringLiteral(c.text), c.literal) << c.text;
}

TEST(GitLabQueries, MergeRequestPathEncodesTheProjectAsOneSegment) {
    struct Case {
        std::string repository;
        std::int64_t number;
        std::string path;
    };
    const Case cases[] = {
        {"grp/proj", 5, "projects/grp%2Fproj/merge_requests/5"},
        {"grp/sub group/my proj", 42, "projects/grp%2Fsub%20group%2Fmy%20proj/merge_requests/42"},
        {"a-b.c_d~e", 1, "projects/a-b.c_d~e/merge_requests/1"},
        {"grp/ü?#&+", 7, "projects/grp%2F%C3%BC%3F%23%26%2B/merge_requests/7"},
        {"../../users", 3, "projects/..%2F..%2Fusers/merge_requests/3"},
    };
    for (const auto& c : cases) EXPECT_EQ(mergeRequestPath(c.repository, c.number), c.path) << c.repository;
}

TEST(GitLabQueries, MergeRequestGlobalIDs) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"gid://gitlab/MergeRequest/1", true},
        {"gid://gitlab/MergeRequest/0012345678901234567890", true},
        {"gid://gitlab/MergeRequest/", false},
        {"gid://gitlab/MergeRequest/12a", false},
        {"gid://gitlab/MergeRequest/-1", false},
        {"gid://gitlab/MergeRequest/+1", false},
        {"gid://gitlab/MergeRequest/12\n", false},
        {"gid://gitlab/MergeRequest/\xd9\xa3", false},  // ARABIC-INDIC DIGIT THREE
        {"gid://gitlab/Issue/12", false},
        {"PR_kwDOABCD", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isMergeRequestGlobalID(c.text), c.valid) << c.text;
}

TEST(GitLabQueries, DroppingFieldsFollowsWhatGitLabReports) {
    const auto missing = [](std::string_view field) {
        return "Field '" + std::string(field) + "' doesn't exist on type 'MergeRequest'";
    };
    EXPECT_TRUE(reportsMissingField("approvalsRequired", "x " + missing("approvalsRequired") + " y"));
    EXPECT_FALSE(
        reportsMissingField("approvalsRequired", "Field 'approvalsRequired' doesn't exist on type 'Issue'"));
    EXPECT_FALSE(reportsMissingField("approvalsRequired",
                                     "field 'approvalsrequired' doesn't exist on type "
                                     "'MergeRequest'"));

    const FieldSupport all;
    EXPECT_EQ(
        all.droppingFieldsReportedIn(missing("approvalsRequired") + "; " + missing("detailedMergeStatus")),
        (FieldSupport{false, true, false}));
    EXPECT_EQ(all.droppingFieldsReportedIn(missing("resolvedDiscussionsCount")),
              (FieldSupport{true, false, true}));
    EXPECT_EQ(all.droppingFieldsReportedIn(missing("resolvableDiscussionsCount")),
              (FieldSupport{true, false, true}));
    EXPECT_EQ(all.droppingFieldsReportedIn("something else broke"), all);
    // A flag that is off stays off.
    EXPECT_EQ((FieldSupport{false, true, true}).droppingFieldsReportedIn("nothing"),
              (FieldSupport{false, true, true}));
}

}  // namespace
}  // namespace tarnwell::gitlab
