#include "TarnwellCore/Forge/GitHubMapping.h"

#include <algorithm>
#include <set>
#include <type_traits>
#include <utility>

#include "TarnwellCore/Forge/ForgeOrdering.h"
#include "TarnwellCore/JSON/URLCoding.h"
#include "TarnwellCore/Model/Source.h"

namespace tarnwell {

namespace gh = github;

// Nested shapes first: each must be declared before a reader asks for it.

template <>
gh::Actor fromJSON<gh::Actor>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return gh::Actor{r.required<std::string>("login"), r.optional<std::string>("avatarUrl")};
}

template <>
gh::CommitNode::Rollup fromJSON<gh::CommitNode::Rollup>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return gh::CommitNode::Rollup{r.required<std::string>("state")};
}

template <>
gh::CommitNode::Commit fromJSON<gh::CommitNode::Commit>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return gh::CommitNode::Commit{r.optional<std::string>("oid"),
                                  r.optional<gh::CommitNode::Rollup>("statusCheckRollup")};
}

template <>
gh::CommitNode fromJSON<gh::CommitNode>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return gh::CommitNode{r.required<gh::CommitNode::Commit>("commit")};
}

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
gh::ActivityNode::Comment fromJSON<gh::ActivityNode::Comment>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return gh::ActivityNode::Comment{
        r.required<std::string>("id"), r.optional<gh::Actor>("author"), r.required<std::string>("body"),
        r.optional<URL>("url"),        r.required<Date>("createdAt"),
    };
}

template <>
gh::ActivityNode::InlineComment fromJSON<gh::ActivityNode::InlineComment>(const JSONValue& value,
                                                                          DateStyle style) {
    JSONObjectReader r(value, style);
    return gh::ActivityNode::InlineComment{
        r.required<std::string>("id"),   r.optional<gh::Actor>("author"), r.required<std::string>("body"),
        r.optional<std::string>("path"), r.optional<URL>("url"),          r.required<Date>("createdAt"),
    };
}

namespace {

// A connection object: its required "nodes" array, or nothing when the connection is absent or null.
template <class T>
std::optional<std::vector<T>> connection(const JSONObjectReader& r, std::string_view key) {
    const JSONValue* member = r.member(key);
    if (member == nullptr || member->isNull()) return std::nullopt;
    try {
        return JSONObjectReader(*member, r.style()).required<std::vector<T>>("nodes");
    } catch (DecodingError& error) {
        error.prependKey(key);
        throw;
    }
}

// A node list where null elements, and objects that did not match the inline fragment (no "id"), are absent.
template <class T>
std::vector<std::optional<T>> fragmentNodes(const JSONObjectReader& r, std::string_view key) {
    const JSONValue* member = r.member(key);
    if (member == nullptr) {
        throw DecodingError(DecodingError::Kind::keyNotFound,
                            "No value for the key \"" + std::string(key) + "\"", std::string(key));
    }
    std::vector<std::optional<T>> result;
    try {
        coding::decodeElements<JSONValue>(*member, r.style(), [&](const JSONValue& element) {
            if (element.isNull() || (element.kind() == JSONValue::Kind::object && element.find("id") == nullptr)) {
                result.emplace_back();
            } else {
                result.emplace_back(fromJSON<T>(element, r.style()));
            }
        });
    } catch (DecodingError& error) {
        error.prependKey(key);
        throw;
    }
    return result;
}

}  // namespace

template <>
gh::ActivityNode::Review fromJSON<gh::ActivityNode::Review>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return gh::ActivityNode::Review{
        r.required<std::string>("id"),   r.optional<gh::Actor>("author"),
        r.required<std::string>("body"), r.optional<URL>("url"),
        r.optional<Date>("submittedAt"), connection<gh::ActivityNode::InlineComment>(r, "comments"),
    };
}

template <>
gh::PullRequestNode fromJSON<gh::PullRequestNode>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    gh::PullRequestNode node;
    node.id = r.required<std::string>("id");
    node.number = r.required<std::int64_t>("number");
    node.title = r.required<std::string>("title");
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
    node.latestOpinionatedReviews = connection<gh::PullRequestNode::Review>(r, "latestOpinionatedReviews");
    node.reviewThreads = connection<gh::PullRequestNode::ReviewThread>(r, "reviewThreads");
    node.commits = connection<gh::CommitNode>(r, "commits");
    return node;
}

template <>
gh::ActivityNode fromJSON<gh::ActivityNode>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    gh::ActivityNode node;
    node.id = r.required<std::string>("id");
    node.state = r.required<std::string>("state");
    node.merged = r.optional<bool>("merged");
    node.mergeable = r.optional<std::string>("mergeable");
    node.comments = connection<gh::ActivityNode::Comment>(r, "comments");
    node.reviews = connection<gh::ActivityNode::Review>(r, "reviews");
    node.commits = connection<gh::CommitNode>(r, "commits");
    return node;
}

template <>
gh::ViewerData::Viewer fromJSON<gh::ViewerData::Viewer>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return gh::ViewerData::Viewer{r.required<std::string>("login")};
}

template <>
gh::ViewerData fromJSON<gh::ViewerData>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return gh::ViewerData{r.required<gh::ViewerData::Viewer>("viewer")};
}

template <>
gh::SearchData::PageInfo fromJSON<gh::SearchData::PageInfo>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return gh::SearchData::PageInfo{r.required<bool>("hasNextPage"), r.optional<std::string>("endCursor")};
}

template <>
gh::SearchData fromJSON<gh::SearchData>(const JSONValue& value, DateStyle style) {
    JSONObjectReader outer(value, style);
    const JSONValue* search = outer.member("search");
    if (search == nullptr || search->isNull()) {
        throw DecodingError(DecodingError::Kind::keyNotFound, "No value for the key \"search\"", "search");
    }
    try {
        JSONObjectReader r(*search, style);
        return gh::SearchData{r.required<gh::SearchData::PageInfo>("pageInfo"),
                              fragmentNodes<gh::PullRequestNode>(r, "nodes")};
    } catch (DecodingError& error) {
        error.prependKey("search");
        throw;
    }
}

template <>
gh::RepositoryData fromJSON<gh::RepositoryData>(const JSONValue& value, DateStyle style) {
    JSONObjectReader outer(value, style);
    const JSONValue* repository = outer.member("repository");
    if (repository == nullptr || repository->isNull()) return gh::RepositoryData{};
    try {
        JSONObjectReader r(*repository, style);
        return gh::RepositoryData{r.optional<gh::PullRequestNode>("pullRequest"), true};
    } catch (DecodingError& error) {
        error.prependKey("repository");
        throw;
    }
}

template <>
gh::PullRequestNodesData fromJSON<gh::PullRequestNodesData>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return gh::PullRequestNodesData{r.required<gh::ViewerData::Viewer>("viewer"),
                                    fragmentNodes<gh::PullRequestNode>(r, "nodes")};
}

template <>
gh::NodesData fromJSON<gh::NodesData>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return gh::NodesData{fragmentNodes<gh::ActivityNode>(r, "nodes")};
}

namespace github {

namespace {

constexpr std::string_view ghostLogin = "ghost";

std::string loginOf(const std::optional<Actor>& author) {
    return author ? author->login : std::string(ghostLogin);
}

// An avatar the forge names but that is empty or not a URL is simply left out.
std::optional<URL> avatarURL(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return URL::parse(*text);
}

std::optional<URL> avatarOf(const std::optional<Actor>& author) {
    return author ? avatarURL(author->avatarUrl) : std::nullopt;
}

ReviewDecision reviewDecision(const std::optional<std::string>& text) {
    if (text == "APPROVED") return ReviewDecision::approved;
    if (text == "CHANGES_REQUESTED") return ReviewDecision::changesRequested;
    if (text == "REVIEW_REQUIRED") return ReviewDecision::reviewRequired;
    return ReviewDecision::none;
}

std::optional<MergeMethod> mergeMethod(const std::optional<std::string>& text) {
    if (text == "MERGE") return MergeMethod::merge;
    if (text == "SQUASH") return MergeMethod::squash;
    if (text == "REBASE") return MergeMethod::rebase;
    return std::nullopt;
}

PRState prState(const std::optional<std::string>& text) {
    if (text == "MERGED") return PRState::merged;
    if (text == "CLOSED") return PRState::closed;
    return PRState::open;
}

// The roll-up of the last commit node, if there is one.
std::optional<std::string> lastRollupState(const std::optional<std::vector<CommitNode>>& commits) {
    if (!commits || commits->empty()) return std::nullopt;
    const auto& rollup = commits->back().commit.statusCheckRollup;
    if (!rollup) return std::nullopt;
    return rollup->state;
}

}  // namespace

CIStatus ciStatus(const std::optional<std::string>& rollupState) {
    if (rollupState == "SUCCESS") return CIStatus::passing;
    if (rollupState == "FAILURE" || rollupState == "ERROR") return CIStatus::failing;
    if (rollupState == "PENDING" || rollupState == "EXPECTED") return CIStatus::pending;
    return CIStatus::none;
}

std::optional<std::string> mergeBlocker(const std::optional<std::string>& mergeStateStatus,
                                        ReviewDecision review, CIStatus ci) {
    if (review == ReviewDecision::changesRequested) return "A reviewer requested changes.";
    if (review == ReviewDecision::reviewRequired) return "It needs an approving review before it can merge.";
    if (!mergeStateStatus) return std::nullopt;
    if (*mergeStateStatus == "BLOCKED") {
        if (ci == CIStatus::pending) return "Required checks are still running.";
        if (ci == CIStatus::failing) return "Required checks are failing.";
        return "The branch protection rules aren't met yet.";
    }
    if (*mergeStateStatus == "BEHIND")
        return "The branch is behind its base branch. Update it before merging.";
    return std::nullopt;
}

namespace {

// The texts of a node that the record keeps whole: moved out of a node that is going away, copied otherwise.
template <class Node, class T>
decltype(auto) pass(T& member) {
    if constexpr (std::is_rvalue_reference_v<Node&&>) {
        return std::move(member);
    } else {
        return static_cast<const T&>(member);
    }
}

template <class Node>
PullRequest mapPullRequest(Node&& node, std::string_view host) {
    PullRequest pr;
    pr.key = PRKey(Forge::github, host, pass<Node>(node.repository.nameWithOwner), node.number);
    pr.nodeID = pass<Node>(node.id);
    pr.title = pass<Node>(node.title);
    pr.url = pass<Node>(node.url);
    pr.author = loginOf(node.author);
    pr.isDraft = node.isDraft;
    pr.ci = ciStatus(lastRollupState(node.commits));
    pr.review = reviewDecision(node.reviewDecision);
    if (node.latestOpinionatedReviews) {
        std::set<std::string> approvers;
        for (const auto& review : *node.latestOpinionatedReviews) {
            if (review.state == "APPROVED") approvers.insert(loginOf(review.author));
        }
        pr.approvals = static_cast<std::int64_t>(approvers.size());
    }
    pr.hasConflicts = node.mergeable == "CONFLICTING" || node.mergeStateStatus == "DIRTY";
    pr.autoMergeEnabled = node.autoMergeRequest.has_value();
    pr.autoMergeAllowed = node.repository.autoMergeAllowed;
    pr.defaultMergeMethod = mergeMethod(node.repository.viewerDefaultMergeMethod);
    pr.updatedAt = node.updatedAt;
    pr.createdAt = node.createdAt;
    if (node.reviewThreads) {
        pr.unresolvedThreads = std::count_if(node.reviewThreads->begin(), node.reviewThreads->end(),
                                             [](const auto& thread) { return !thread.isResolved; });
    }
    pr.mergeBlocker = mergeBlocker(node.mergeStateStatus, pr.review, pr.ci);
    if (node.repository.owner) pr.ownerAvatarURL = avatarURL(node.repository.owner->avatarUrl);
    pr.state = prState(node.state);
    switch (pr.state) {
        case PRState::merged:
            pr.closedAt = node.mergedAt ? node.mergedAt : node.closedAt;
            break;
        case PRState::closed:
            pr.closedAt = node.closedAt;
            break;
        case PRState::open:
            break;
    }
    return pr;
}

}  // namespace

PullRequest makePullRequest(const PullRequestNode& node, std::string_view host) {
    return mapPullRequest(node, host);
}

PullRequest makePullRequest(PullRequestNode&& node, std::string_view host) {
    return mapPullRequest(std::move(node), host);
}

bool mapSearchHit(const JSONValue& element, std::string_view host, std::deque<PullRequest>& into) {
    if (element.isNull() || (element.kind() == JSONValue::Kind::object && element.find("id") == nullptr)) {
        return true;
    }
    try {
        into.push_back(makePullRequest(fromJSON<PullRequestNode>(element, DateStyle::iso8601), host));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

PRActivity makeActivity(const ActivityNode& node) {
    PRActivity activity;

    if (node.comments) {
        for (const auto& comment : *node.comments) {
            activity.comments.push_back(PRComment{comment.id, loginOf(comment.author), comment.body,
                                                  comment.url, comment.createdAt, CommentKind::issueComment,
                                                  std::nullopt, avatarOf(comment.author)});
        }
    }
    if (node.reviews) {
        for (const auto& review : *node.reviews) {
            // A review still being written is not activity yet, nor are its line comments.
            if (!review.submittedAt) continue;
            if (!review.body.empty()) {
                activity.comments.push_back(PRComment{review.id, loginOf(review.author), review.body,
                                                      review.url, *review.submittedAt, CommentKind::review,
                                                      std::nullopt, avatarOf(review.author)});
            }
            if (!review.comments) continue;
            for (const auto& comment : *review.comments) {
                activity.comments.push_back(PRComment{
                    comment.id, loginOf(comment.author), comment.body, comment.url, comment.createdAt,
                    CommentKind::reviewComment, comment.path, avatarOf(comment.author)});
            }
        }
    }
    std::stable_sort(activity.comments.begin(), activity.comments.end(), commentOrder);

    if (node.state == "MERGED" || node.merged == true) {
        activity.state = PRState::merged;
    } else if (node.state == "OPEN") {
        activity.state = PRState::open;
    } else {
        activity.state = PRState::closed;
    }

    if (node.mergeable == "CONFLICTING") {
        activity.hasConflicts = true;
    } else if (node.mergeable == "MERGEABLE") {
        activity.hasConflicts = false;
    }

    if (node.commits && !node.commits->empty()) {
        const auto& commit = node.commits->back().commit;
        activity.checks =
            PRChecks{ciStatus(commit.statusCheckRollup ? std::optional(commit.statusCheckRollup->state)
                                                       : std::nullopt),
                     commit.oid};
    }
    return activity;
}

}  // namespace github

}  // namespace tarnwell
