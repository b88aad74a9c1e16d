/*
 * Maps decoded GitHub nodes onto the shared pull request and activity records. For a pull request,
 * small translators turn GitHub's enum texts into model values, and mapPullRequest combines them,
 * deriving the merge blocker from the review and CI values it has just set. Search hits go through
 * the same mapping one element at a time, while makeActivity gathers comments from three places
 * into one sorted list. Nothing is kept between calls.
 */
#include "TarnwellCore/Forge/GitHubMapping.h"

#include <algorithm>
#include <set>
#include <type_traits>
#include <utility>

#include "TarnwellCore/Forge/ClosedDate.h"
#include "TarnwellCore/Forge/ForgeOrdering.h"
#include "TarnwellCore/Forge/ForgeReplyChecks.h"
#include "TarnwellCore/Forge/GitHubDecoding.h"
#include "TarnwellCore/Model/Source.h"

namespace tarnwell::github {

namespace {

// GitHub gives a null author when the account has been deleted and shows the user "ghost" in its
// place.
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
    // Comparing an empty optional with a text is false, so an absent decision falls through to
    // none, as does an unknown one.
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
    // An absent or unknown state counts as open here.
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
    // The review decision is tested before the merge state, so a requested change is reported even
    // when the state is absent or the checks fail too.
    if (review == ReviewDecision::changesRequested) return "A reviewer requested changes.";
    if (review == ReviewDecision::reviewRequired) return "It needs an approving review before it can merge.";
    if (!mergeStateStatus) return std::nullopt;
    if (*mergeStateStatus == "BLOCKED") {
        // CI only refines BLOCKED: with pending checks the sentence names the running checks, with
        // passing or no checks it falls back to the branch rules.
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
    // For a const lvalue, Node is deduced as a reference and Node&& collapses to an lvalue
    // reference, so the text is copied. For an rvalue, Node is the plain type and the text is
    // moved.
    if constexpr (std::is_rvalue_reference_v<Node&&>) {
        return std::move(member);
    } else {
        return static_cast<const T&>(member);
    }
}

// One body serves both overloads of makePullRequest. Only members that are not read again may go
// through pass, because a moved-from text has an unspecified value; the rest of the node is still
// read further down.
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
        // The set counts distinct logins: approvals by "ann", "ann" and "bob" give 2. Approvals
        // without an author share the ghost login and together count once.
        std::set<std::string> approvers;
        for (const auto& review : *node.latestOpinionatedReviews) {
            if (review.state == "APPROVED") approvers.insert(loginOf(review.author));
        }
        pr.approvals = static_cast<std::int64_t>(approvers.size());
    }
    // Either field is enough to report a conflict.
    pr.hasConflicts = node.mergeable == "CONFLICTING" || node.mergeStateStatus == "DIRTY";
    pr.autoMergeEnabled = node.autoMergeRequest.has_value();
    pr.autoMergeAllowed = node.repository.autoMergeAllowed;
    pr.defaultMergeMethod = mergeMethod(node.repository.viewerDefaultMergeMethod);
    pr.updatedAt = node.updatedAt;
    pr.createdAt = node.createdAt;
    // Without the thread list the count is left untouched, which keeps "not known" apart from a
    // counted zero.
    if (node.reviewThreads) {
        pr.unresolvedThreads = std::count_if(node.reviewThreads->begin(), node.reviewThreads->end(),
                                             [](const auto& thread) { return !thread.isResolved; });
    }
    // This must follow the assignments of review and ci above, which it reads.
    pr.mergeBlocker = mergeBlocker(node.mergeStateStatus, pr.review, pr.ci);
    if (node.repository.owner) pr.ownerAvatarURL = avatarURL(node.repository.owner->avatarUrl);
    pr.state = prState(node.state);
    pr.closedAt = closedDate(pr.state, node.mergedAt, node.closedAt);
    // The check runs last so that it sees the finished record.
    checkMappedPullRequest(pr);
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
    // A skipped element is a success: returning false would make the caller decode the whole reply
    // again.
    if (isSkippedNode(element)) return true;
    try {
        // The element is decoded and mapped before push_back runs, so a failure in either step
        // leaves the deque as it was.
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
            // A review without a text, such as a bare approval, adds no entry of its own, but its
            // line comments are still collected below.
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
    // The sources were appended one after another, so their entries must be merged into one order.
    // The stable sort keeps entries that compare equal in the order they were added, issue
    // comments before reviews.
    std::stable_sort(activity.comments.begin(), activity.comments.end(), commentOrder);

    // Either sign of a merge wins over the other states. An absent or unknown state without the
    // merged flag ends as closed, unlike in prState.
    if (node.state == "MERGED" || node.merged == true) {
        activity.state = PRState::merged;
    } else if (node.state == "OPEN") {
        activity.state = PRState::open;
    } else {
        activity.state = PRState::closed;
    }

    // Any other value, such as UNKNOWN while GitHub is still working it out, sets neither answer.
    if (node.mergeable == "CONFLICTING") {
        activity.hasConflicts = true;
    } else if (node.mergeable == "MERGEABLE") {
        activity.hasConflicts = false;
    }

    if (node.commits && !node.commits->empty()) {
        const auto& commit = node.commits->back().commit;
        // A last commit without a roll-up still yields checks, with status none and the commit's
        // oid; without any commit, checks stay unset.
        activity.checks =
            PRChecks{ciStatus(commit.statusCheckRollup ? std::optional(commit.statusCheckRollup->state)
                                                       : std::nullopt),
                     commit.oid};
    }
    return activity;
}

}  // namespace tarnwell::github
