/*
 * Builds the text of the GraphQL queries. Queries that return whole pull requests splice in one
 * shared fields fragment, so a field added there reaches all of them and needs a matching read in
 * the PullRequestNode decoder. Each function keeps its text in a local static, built on the first
 * call and handed out by reference from then on.
 */
#include "TarnwellCore/Forge/GitHubQueries.h"

#include <initializer_list>
#include <string_view>

namespace tarnwell::github {

namespace {

// Joins lines with line feeds and puts none at the end. The separator depends on the result being
// non-empty, so empty lines at the start leave no trace: "", "a", "b" gives "a\nb".
std::string joinedLines(std::initializer_list<std::string> lines) {
    std::string result;
    for (const auto& line : lines) {
        if (!result.empty()) result += '\n';
        result += line;
    }
    return result;
}

std::string searchQuery(std::string_view extraSelection) {
    return joinedLines({
        "query($q: String!, $after: String) {",
        "  search(query: $q, type: ISSUE, first: " + std::to_string(searchPageSize) + ", after: $after) {",
        "    pageInfo { hasNextPage endCursor }",
        "    nodes {",
        "      ... on PullRequest {",
        "        " + std::string(extraSelection),
        "        " + pullRequestFieldsFragment(),
        "      }",
        "    }",
        "  }",
        "}",
    });
}

}  // namespace

const std::string& pullRequestFieldsFragment() {
    // Initialization of a local static is thread-safe, and the reference stays valid until the
    // program ends.
    static const std::string fragment = joinedLines({
        "id number title url isDraft createdAt updatedAt",
        "author { login }",
        "repository { nameWithOwner viewerDefaultMergeMethod autoMergeAllowed owner { avatarUrl } }",
        "reviewDecision mergeable mergeStateStatus",
        "autoMergeRequest { enabledAt mergeMethod }",
        "latestOpinionatedReviews(first: 50) { nodes { state author { login } } }",
        "reviewThreads(first: 100) { nodes { isResolved } }",
        "commits(last: 1) { nodes { commit { statusCheckRollup { state } } } }",
    });
    return fragment;
}

const std::string& viewerQuery() {
    static const std::string query = "query { viewer { login } }";
    return query;
}

const std::string& openSearchQuery() {
    static const std::string query = searchQuery("");
    return query;
}

const std::string& closedSearchQuery() {
    static const std::string query = searchQuery("state mergedAt closedAt");
    return query;
}

const std::string& pullRequestQuery() {
    static const std::string query = joinedLines({
        "query($owner: String!, $name: String!, $number: Int!) {",
        "  repository(owner: $owner, name: $name) {",
        "    pullRequest(number: $number) {",
        "      " + pullRequestFieldsFragment(),
        "    }",
        "  }",
        "}",
    });
    return query;
}

const std::string& pullRequestNodesQuery() {
    static const std::string query = joinedLines({
        "query($ids: [ID!]!) {",
        "  viewer { login }",
        "  nodes(ids: $ids) {",
        "    ... on PullRequest {",
        "      state mergedAt closedAt",
        "      " + pullRequestFieldsFragment(),
        "    }",
        "  }",
        "}",
    });
    return query;
}

const std::string& activityQuery() {
    // Does not use the shared fragment: it selects the commit's oid beside its check state, plus
    // the last 50 comments and the last 50 reviews with up to 50 comments each.
    static const std::string query = joinedLines({
        "query($ids: [ID!]!) {",
        "  nodes(ids: $ids) {",
        "    ... on PullRequest {",
        "      id state merged mergeable",
        "      commits(last: 1) { nodes { commit { oid statusCheckRollup { state } } } }",
        "      comments(last: 50) { nodes { id author { login avatarUrl } body url createdAt } }",
        "      reviews(last: 50) {",
        "        nodes {",
        "          id author { login avatarUrl } body url submittedAt",
        "          comments(first: 50) { nodes { id author { login avatarUrl } body path url createdAt } }",
        "        }",
        "      }",
        "    }",
        "  }",
        "}",
    });
    return query;
}

}  // namespace tarnwell::github
