/*
 * Defines the decoded form of one GitHub pull request, filled by the fromJSON declared at the end
 * and used for search hits, node lookups and single lookups alike.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TarnwellCore/Forge/GitHubActor.h"
#include "TarnwellCore/Forge/GitHubCommitNode.h"
#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/Support/Date.h"
#include "TarnwellCore/Support/URL.h"

namespace tarnwell::github {

// One pull request as the fields fragment selects it.
struct PullRequestNode {
    struct Repository {
        struct Owner {
            std::optional<std::string> avatarUrl;
        };
        std::string nameWithOwner;
        std::optional<std::string> viewerDefaultMergeMethod;
        bool autoMergeAllowed = false;
        std::optional<Owner> owner;
    };
    // Only its presence matters.
    struct AutoMergeRequest {};
    struct Review {
        std::string state;
        std::optional<Actor> author;
    };
    struct ReviewThread {
        bool isResolved = false;
    };

    std::string id;
    std::int64_t number = 0;
    std::string title;
    // GitHub's state text, unparsed. Empty when the query did not select it, so an empty value
    // does not mean that the pull request is open.
    std::optional<std::string> state;
    std::optional<Date> mergedAt;
    std::optional<Date> closedAt;
    URL url;
    bool isDraft = false;
    Date createdAt;
    Date updatedAt;
    std::optional<Actor> author;
    Repository repository;
    std::optional<std::string> reviewDecision;
    std::optional<std::string> mergeable;
    std::optional<std::string> mergeStateStatus;
    std::optional<AutoMergeRequest> autoMergeRequest;
    std::optional<std::vector<Review>> latestOpinionatedReviews;
    std::optional<std::vector<ReviewThread>> reviewThreads;
    // Holds at most one commit, the newest, since the query asks for the last one only.
    std::optional<std::vector<CommitNode>> commits;
};

}  // namespace tarnwell::github

namespace tarnwell {

// Must be visible wherever a pull request is decoded, so that the specialization is used there.
// The nested shapes have theirs in the source file alone.
template <>
github::PullRequestNode fromJSON<github::PullRequestNode>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell
