/*
 * Decodes one pull request of a GitHub GraphQL reply into a PullRequestNode. The reader of the
 * whole node asks a JSONObjectReader for one field after another by its JSON key; objects inside
 * it go through the smaller fromJSON specializations, which get the same DateStyle, and the paged
 * lists go through the connection helper. Whether a field is read as required or optional has to
 * agree with what the queries select, because several queries share this one shape.
 */
#include "TarnwellCore/Forge/GitHubPullRequestNode.h"

#include "TarnwellCore/Forge/GitHubDecoding.h"
#include "TarnwellCore/JSON/URLCoding.h"

namespace tarnwell {

namespace gh = github;

// Nested shapes first: each must be declared before a reader asks for it.

template <>
gh::PullRequestNode::Repository::Owner fromJSON<gh::PullRequestNode::Repository::Owner>(
    const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return gh::PullRequestNode::Repository::Owner{r.optional<std::string>("avatarUrl")};
}

template <>
gh::PullRequestNode::Repository fromJSON<gh::PullRequestNode::Repository>(const JSONValue& value,
                                                                          DateStyle style) {
    JSONObjectReader r(value, style);
    return gh::PullRequestNode::Repository{
        r.required<std::string>("nameWithOwner"),
        r.optional<std::string>("viewerDefaultMergeMethod"),
        r.required<bool>("autoMergeAllowed"),
        r.optional<gh::PullRequestNode::Repository::Owner>("owner"),
    };
}

template <>
gh::PullRequestNode::AutoMergeRequest fromJSON<gh::PullRequestNode::AutoMergeRequest>(const JSONValue&,
                                                                                      DateStyle) {
    // The value is ignored, so the enabledAt and mergeMethod that the query selects are dropped.
    // What counts is whether the optional in the node holds an object at all.
    return {};
}

template <>
gh::PullRequestNode::Review fromJSON<gh::PullRequestNode::Review>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return gh::PullRequestNode::Review{r.required<std::string>("state"), r.optional<gh::Actor>("author")};
}

template <>
gh::PullRequestNode::ReviewThread fromJSON<gh::PullRequestNode::ReviewThread>(const JSONValue& value,
                                                                              DateStyle style) {
    JSONObjectReader r(value, style);
    return gh::PullRequestNode::ReviewThread{r.required<bool>("isResolved")};
}

template <>
gh::PullRequestNode fromJSON<gh::PullRequestNode>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    gh::PullRequestNode node;
    node.id = r.required<std::string>("id");
    node.number = r.required<std::int64_t>("number");
    node.title = r.required<std::string>("title");
    // The shared fields fragment selects neither state, mergedAt nor closedAt; a query adds them
    // when it needs them. Reading them as required would make the hits of the open search fail to
    // decode.
    node.state = r.optional<std::string>("state");
    node.mergedAt = r.optional<Date>("mergedAt");
    node.closedAt = r.optional<Date>("closedAt");
    node.url = r.required<URL>("url");
    node.isDraft = r.required<bool>("isDraft");
    node.createdAt = r.required<Date>("createdAt");
    node.updatedAt = r.required<Date>("updatedAt");
    node.author = r.optional<gh::Actor>("author");
    node.repository = r.required<gh::PullRequestNode::Repository>("repository");
    node.reviewDecision = r.optional<std::string>("reviewDecision");
    node.mergeable = r.optional<std::string>("mergeable");
    node.mergeStateStatus = r.optional<std::string>("mergeStateStatus");
    node.autoMergeRequest = r.optional<gh::PullRequestNode::AutoMergeRequest>("autoMergeRequest");
    // These lists hold only what the query asks for: the first 50 reviews, the first 100 threads
    // and the last commit. A count taken from them is therefore capped.
    node.latestOpinionatedReviews =
        gh::connection<gh::PullRequestNode::Review>(r, "latestOpinionatedReviews");
    node.reviewThreads = gh::connection<gh::PullRequestNode::ReviewThread>(r, "reviewThreads");
    node.commits = gh::connection<gh::CommitNode>(r, "commits");
    return node;
}

}  // namespace tarnwell
