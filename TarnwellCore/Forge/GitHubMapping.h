#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/Model/PRActivity.h"
#include "TarnwellCore/Model/PullRequest.h"

// The shapes GitHub's GraphQL replies decode into, and the pure mappings from them onto the shared records.
// These types belong to the GitHub client alone; the GitLab client has unrelated types of similar names.
//
// Decoding: listed keys only, others ignored; a required key that is missing or null, a value of the wrong
// type, or a date or URL text that does not parse fails the whole reply. A "connection" (an object holding
// "nodes") is read as the vector of its nodes. An element of a node list is absent when it is null or an
// object without "id" (a search hit of another type, for which the inline fragment selected nothing).
namespace tarnwell::github {

struct Actor {
    std::string login;
    std::optional<std::string> avatarUrl;
};

struct CommitNode {
    struct Rollup {
        std::string state;
    };
    struct Commit {
        std::optional<std::string> oid;
        std::optional<Rollup> statusCheckRollup;
    };
    Commit commit;
};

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
    std::optional<std::vector<CommitNode>> commits;
};

struct ActivityNode {
    struct Comment {
        std::string id;
        std::optional<Actor> author;
        std::string body;
        std::optional<URL> url;
        Date createdAt;
    };
    struct InlineComment {
        std::string id;
        std::optional<Actor> author;
        std::string body;
        std::optional<std::string> path;
        std::optional<URL> url;
        Date createdAt;
    };
    struct Review {
        std::string id;
        std::optional<Actor> author;
        std::string body;
        std::optional<URL> url;
        std::optional<Date> submittedAt;
        std::optional<std::vector<InlineComment>> comments;
    };

    std::string id;
    std::string state;
    std::optional<bool> merged;
    std::optional<std::string> mergeable;
    std::optional<std::vector<Comment>> comments;
    std::optional<std::vector<Review>> reviews;
    std::optional<std::vector<CommitNode>> commits;
};

// The data parts of the replies, one per operation.
struct ViewerData {
    struct Viewer {
        std::string login;
    };
    Viewer viewer;
};

struct SearchData {
    struct PageInfo {
        bool hasNextPage = false;
        std::optional<std::string> endCursor;
    };
    PageInfo pageInfo;
    std::vector<std::optional<PullRequestNode>> nodes;
};

struct RepositoryData {
    std::optional<PullRequestNode> pullRequest;
    // Absent when the reply had no repository.
    bool hasRepository = false;
};

struct PullRequestNodesData {
    ViewerData::Viewer viewer;
    std::vector<std::optional<PullRequestNode>> nodes;
};

struct NodesData {
    std::vector<std::optional<ActivityNode>> nodes;
};

// Roll-up state to CI status: SUCCESS passes, FAILURE and ERROR fail, PENDING and EXPECTED are pending;
// absent and anything else give none.
CIStatus ciStatus(const std::optional<std::string>& rollupState);

// The sentence that says why the pull request cannot merge yet, or nothing. Review rules come first.
std::optional<std::string> mergeBlocker(const std::optional<std::string>& mergeStateStatus,
                                        ReviewDecision review, CIStatus ci);

// `host` is the host the query ran for; the key carries it normalised.
PullRequest makePullRequest(const PullRequestNode& node, std::string_view host);
// The same, taking the node's texts over.
PullRequest makePullRequest(PullRequestNode&& node, std::string_view host);

// One element of a search's node list as it is read: left out when null or not a pull request (an object
// without "id"), otherwise decoded and mapped onto the end of `into`. False when it does not decode or map;
// the caller then decodes the whole reply, which reports the failure with its path.
bool mapSearchHit(const JSONValue& element, std::string_view host, std::deque<PullRequest>& into);

PRActivity makeActivity(const ActivityNode& node);

}  // namespace tarnwell::github

namespace tarnwell {

template <>
github::ViewerData fromJSON<github::ViewerData>(const JSONValue& value, DateStyle style);
template <>
github::SearchData fromJSON<github::SearchData>(const JSONValue& value, DateStyle style);
template <>
github::RepositoryData fromJSON<github::RepositoryData>(const JSONValue& value, DateStyle style);
template <>
github::PullRequestNodesData fromJSON<github::PullRequestNodesData>(const JSONValue& value, DateStyle style);
template <>
github::NodesData fromJSON<github::NodesData>(const JSONValue& value, DateStyle style);
template <>
github::PullRequestNode fromJSON<github::PullRequestNode>(const JSONValue& value, DateStyle style);
template <>
github::ActivityNode fromJSON<github::ActivityNode>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell
