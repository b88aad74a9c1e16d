/*
 * Turns GitLab's GraphQL JSON into the shared pull-request record in two stages. The fromJSON
 * specialisations first build plain node structs from the innermost object outwards, failing on a
 * missing required member and leaving an optional one empty. mapMergeRequest then derives one
 * PullRequest from one node, handing state, pipeline, review, merge blocker and avatar to small
 * functions that can also be called alone. Nothing is kept between calls, so each result depends
 * on the arguments alone.
 */
#include "TarnwellCore/Forge/GitLabMapping.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <utility>

#include "TarnwellCore/Forge/ClosedDate.h"
#include "TarnwellCore/Forge/ForgeError.h"
#include "TarnwellCore/Forge/ForgeReplyChecks.h"
#include "TarnwellCore/Model/Source.h"
#include "TarnwellCore/Support/Text.h"

namespace tarnwell {

using gitlab::MergeRequestNode;

template <>
gitlab::Username fromJSON<gitlab::Username>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return gitlab::Username{.username = r.required<std::string>("username")};
}

template <>
MergeRequestNode::Pipeline fromJSON<MergeRequestNode::Pipeline>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return MergeRequestNode::Pipeline{.status = r.required<std::string>("status")};
}

// This specialisation and those for Group and Project are not declared in the header, so they have
// to stay above MergeRequestNode's, whose reads depend on them.
template <>
MergeRequestNode::Approvers fromJSON<MergeRequestNode::Approvers>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return MergeRequestNode::Approvers{.nodes =
                                           r.optional<std::vector<std::optional<gitlab::Username>>>("nodes")};
}

template <>
MergeRequestNode::Project::Group fromJSON<MergeRequestNode::Project::Group>(const JSONValue& value,
                                                                            DateStyle style) {
    JSONObjectReader r(value, style);
    return MergeRequestNode::Project::Group{.avatarUrl = r.optional<std::string>("avatarUrl")};
}

template <>
MergeRequestNode::Project fromJSON<MergeRequestNode::Project>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return MergeRequestNode::Project{
        .fullPath = r.required<std::string>("fullPath"),
        .group = r.optional<MergeRequestNode::Project::Group>("group"),
    };
}

// A required member that is null fails as a type mismatch, so one broken node fails the whole answer.
template <>
MergeRequestNode fromJSON<MergeRequestNode>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    // Designated initialisers must follow the member order of the struct, so a new field goes in
    // the same place in both. State and the two closing times are optional because only some
    // queries select them; the approval, discussion and merge-status fields are optional because
    // they can be dropped from the fragment.
    return MergeRequestNode{
        .id = r.required<std::string>("id"),
        .iid = r.required<std::string>("iid"),
        .title = r.required<std::string>("title"),
        .state = r.optional<std::string>("state"),
        .mergedAt = r.optional<Date>("mergedAt"),
        .closedAt = r.optional<Date>("closedAt"),
        .webUrl = r.optional<std::string>("webUrl"),
        .draft = r.required<bool>("draft"),
        .author = r.optional<gitlab::Username>("author"),
        .headPipeline = r.optional<MergeRequestNode::Pipeline>("headPipeline"),
        .approvedBy = r.optional<MergeRequestNode::Approvers>("approvedBy"),
        .approvalsRequired = r.optional<std::int64_t>("approvalsRequired"),
        .approved = r.required<bool>("approved"),
        .resolvableDiscussionsCount = r.optional<std::int64_t>("resolvableDiscussionsCount"),
        .resolvedDiscussionsCount = r.optional<std::int64_t>("resolvedDiscussionsCount"),
        .detailedMergeStatus = r.optional<std::string>("detailedMergeStatus"),
        .conflicts = r.required<bool>("conflicts"),
        .autoMergeEnabled = r.required<bool>("autoMergeEnabled"),
        .createdAt = r.required<Date>("createdAt"),
        .updatedAt = r.required<Date>("updatedAt"),
        .project = r.required<MergeRequestNode::Project>("project"),
    };
}

// Walks the members instead of asking for fixed names, because the aliases are chosen by the
// query. An answer with currentUser, m0 holding a merge request and m1 null yields the viewer and
// a single entry, m0.
template <>
gitlab::MergeRequestsByIDData fromJSON<gitlab::MergeRequestsByIDData>(const JSONValue& value,
                                                                      DateStyle style) {
    const auto* members = value.objectMembers();
    if (members == nullptr) coding::throwTypeMismatch("an object", value);
    gitlab::MergeRequestsByIDData data;
    for (const auto& [name, member] : *members) {
        try {
            if (name == "currentUser") {
                data.currentUser = fromJSON<std::optional<gitlab::Username>>(member, style);
            } else if (!member.isNull()) {
                data.mergeRequests.emplace(name, fromJSON<MergeRequestNode>(member, style));
            }
        } catch (DecodingError& error) {
            // Puts the alias at the front of the error's key path, so the message tells which
            // merge request failed. The bare throw passes on the same exception object with that
            // change.
            error.prependKey(name);
            throw;
        }
    }
    return data;
}

}  // namespace tarnwell

namespace tarnwell::gitlab {

namespace {

// Computes a - b, clamped to the 64-bit range because the counts come from the server unchecked.
// Overflow needs operands of opposite sign, so the sign of b tells the direction: 5 minus the
// smallest value gives the maximum, -2 minus the largest gives the minimum.
std::int64_t saturatingDifference(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result)) {
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return result;
}

// Counts list elements, not usernames: one user and one null make 2. A missing approvedBy or a
// missing list counts as 0.
std::int64_t approvalCount(const MergeRequestNode& node) {
    if (!node.approvedBy || !node.approvedBy->nodes) return 0;
    return static_cast<std::int64_t>(node.approvedBy->nodes->size());
}

// Exact, case-sensitive lookup. An empty result means the status has no sentence here, and
// mergeStatusBlocker then words one from the status itself.
std::optional<std::string> tableSentence(std::string_view status) {
    static constexpr std::pair<std::string_view, std::string_view> sentences[] = {
        {"CI_MUST_PASS", "The pipeline must succeed before it can merge."},
        {"CI_STILL_RUNNING", "The pipeline is still running."},
        {"DISCUSSIONS_NOT_RESOLVED", "Resolve every thread before merging."},
        {"REQUESTED_CHANGES", "A reviewer requested changes."},
        {"NEED_REBASE", "Rebase onto the target branch before merging."},
        {"BLOCKED_STATUS", "Merge the merge requests it depends on first."},
        {"NOT_OPEN", "The merge request isn't open."},
        {"EXTERNAL_STATUS_CHECKS", "External status checks must pass before it can merge."},
        {"JIRA_ASSOCIATION", "The title or description must reference a Jira issue."},
        {"LOCKED_PATHS", "It changes locked paths."},
        {"LOCKED_LFS_FILES", "It changes locked LFS files."},
        {"MERGE_TIME", "It can't merge until its scheduled merge time."},
        {"SECURITY_POLICIES_VIOLATIONS", "Security policies aren't satisfied yet."},
        {"SECURITY_POLICY_PIPELINE_CHECK", "Security policies aren't satisfied yet."},
        {"TITLE_NOT_MATCHING", "The title doesn't match the project's required format."},
        {"COMMITS_STATUS", "The source branch is missing or has no commits."},
    };
    for (const auto& [candidate, sentence] : sentences) {
        if (candidate == status) return std::string(sentence);
    }
    return std::nullopt;
}

}  // namespace

// Checks the characters first and converts afterwards: "12" and "+12" give 12, "-3" gives -3,
// while "", "+" and "12a" give nothing.
std::optional<std::int64_t> parseIID(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // from_chars takes a leading minus but no plus.
    const std::string_view number = text.front() == '+' ? digits : text;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // With only digits left after the sign, the range is what can still fail:
    // "9223372036854775808" is one too large and gives nothing.
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

// An empty optional equals neither literal, so a node from a query that doesn't select state is
// open.
PRState mergeRequestState(const std::optional<std::string>& state) {
    if (state == "merged") return PRState::merged;
    if (state == "closed") return PRState::closed;
    return PRState::open;
}

// Statuses are matched in upper case, unlike the merge request states above. MANUAL and SCHEDULED
// count as pending although nothing is running, and an unlisted status reads the same as having no
// pipeline.
CIStatus pipelineCIStatus(const std::optional<std::string>& status) {
    if (!status) return CIStatus::none;
    const std::string_view s = *status;
    if (s == "SUCCESS") return CIStatus::passing;
    if (s == "FAILED" || s == "CANCELED" || s == "CANCELING") return CIStatus::failing;
    for (const std::string_view pending : {"CREATED", "WAITING_FOR_RESOURCE", "WAITING_FOR_CALLBACK",
                                           "PREPARING", "PENDING", "RUNNING", "MANUAL", "SCHEDULED"}) {
        if (s == pending) return CIStatus::pending;
    }
    return CIStatus::none;
}

// The order of the tests matters, since GitLab's approved flag is weighed before the counts.
// Approved with 0 approvals is an approval only if some were required; with 0 required or an
// unknown number it gives none, as nobody has reviewed. Not approved with 1 of 2 gives
// reviewRequired, but not approved with 2 of 2 gives none.
ReviewDecision reviewDecision(const MergeRequestNode& node) {
    const std::int64_t approvals = approvalCount(node);
    const auto& required = node.approvalsRequired;
    if (node.approved && approvals > 0) return ReviewDecision::approved;
    if (node.approved && approvals == 0 && required && *required > 0) return ReviewDecision::approved;
    if (required && approvals < *required) return ReviewDecision::reviewRequired;
    return ReviewDecision::none;
}

// Zero or unknown gets the sentence without a number, since GitLab can report NOT_APPROVED when
// the counts show nothing missing.
std::string approvalsNeededText(std::optional<std::int64_t> missingApprovals) {
    if (!missingApprovals || *missingApprovals <= 0) return "It needs approval before it can merge.";
    if (*missingApprovals == 1) return "It needs 1 more approval before it can merge.";
    return fmt::format("It needs {} more approvals before it can merge.", *missingApprovals);
}

std::optional<std::string> mergeStatusBlocker(const std::optional<std::string>& status, bool needsApproval,
                                              std::optional<std::int64_t> missingApprovals) {
    static constexpr std::string_view approvalOnly[] = {
        "MERGEABLE", "UNCHECKED", "CHECKING", "PREPARING", "APPROVALS_SYNCING", "DRAFT_STATUS", "CONFLICT"};
    // For these statuses, or with no status at all, the approval figures alone decide. Drafts and
    // conflicts produce no sentence here because the record carries them separately in isDraft and
    // hasConflicts.
    const bool onlyApprovalsMatter = !status || std::find(std::begin(approvalOnly), std::end(approvalOnly),
                                                          *status) != std::end(approvalOnly);
    if (onlyApprovalsMatter) {
        if (needsApproval) return approvalsNeededText(missingApprovals);
        return std::nullopt;
    }
    // Here GitLab's status settles it, so needsApproval is not consulted.
    if (*status == "NOT_APPROVED") return approvalsNeededText(missingApprovals);
    if (auto sentence = tableSentence(*status)) return sentence;
    // Keeps statuses outside the table readable: "SOME_NEW_RULE" ends up as "(some new rule)" in
    // the sentence.
    std::string words;
    words.reserve(status->size());
    for (const char c : *status) {
        words += c == '_' ? ' ' : c;
    }
    return "GitLab reports it can't merge yet (" + text::lowercased(words) + ").";
}

std::optional<URL> absoluteAvatarURL(const std::optional<std::string>& avatar, std::string_view host) {
    if (!avatar || avatar->empty()) return std::nullopt;
    // An absolute address is kept as it is, even on another host. Only a relative one such as
    // "/uploads/a.png" goes on to be resolved against the root of the host over https.
    if (auto url = URL::parse(*avatar); url && !url->isRelative()) return url;
    const auto base = URL::parse("https://" + std::string(host) + "/");
    if (!base) return std::nullopt;
    return base->resolving(*avatar);
}

// Some assignments depend on earlier ones: the fallback address needs the key, the missing
// approvals need pr.approvals, and closedAt needs pr.state.
PullRequest mapMergeRequest(const MergeRequestNode& node, std::string_view host) {
    const auto number = parseIID(node.iid);
    if (!number) throw ForgeError::decoding("merge request IID \"" + node.iid + "\" is not a number");

    PullRequest pr;
    // The key takes the normalised host, so that spellings of one host that normalise alike give
    // equal keys.
    pr.key = PRKey(Forge::gitlab, Source::normalizedHost(host), node.project.fullPath, *number);
    pr.nodeID = node.id;
    pr.title = node.title;
    std::optional<URL> webURL;
    if (node.webUrl && !node.webUrl->empty()) webURL = URL::parse(*node.webUrl);
    pr.url = webURL ? *webURL : pr.key.webURL();
    // A merge request without an author still gets a name to show.
    pr.author = node.author ? node.author->username : "ghost";
    pr.isDraft = node.draft;
    pr.ci = pipelineCIStatus(node.headPipeline ? std::optional(node.headPipeline->status) : std::nullopt);
    pr.review = reviewDecision(node);
    pr.approvals = approvalCount(node);
    pr.approvalsRequired = node.approvalsRequired;
    pr.hasConflicts = node.conflicts;
    pr.autoMergeEnabled = node.autoMergeEnabled;
    pr.autoMergeAllowed = true;
    pr.defaultMergeMethod = std::nullopt;
    pr.updatedAt = node.updatedAt;
    pr.createdAt = node.createdAt;
    // 5 resolvable and 3 resolved threads leave 2. Missing counts are taken as 0, so 0 can also
    // mean that the server didn't report them.
    pr.unresolvedThreads =
        std::max<std::int64_t>(0, saturatingDifference(node.resolvableDiscussionsCount.value_or(0),
                                                       node.resolvedDiscussionsCount.value_or(0)));

    const auto& required = node.approvalsRequired;
    // Without a required number, a false approved flag is not taken as a need for approval.
    const bool needsApproval = required.has_value() && !node.approved;
    std::optional<std::int64_t> missing;
    // With 2 required and 1 given, 1 is missing; with 1 required and 3 given, the clamp makes it 0
    // instead of -2.
    if (required) missing = std::max<std::int64_t>(0, saturatingDifference(*required, pr.approvals));
    pr.mergeBlocker = mergeStatusBlocker(node.detailedMergeStatus, needsApproval, missing);

    pr.ownerAvatarURL = absoluteAvatarURL(
        node.project.group ? node.project.group->avatarUrl : std::optional<std::string>(), host);
    pr.state = mergeRequestState(node.state);
    pr.closedAt = closedDate(pr.state, node.mergedAt, node.closedAt);
    checkMappedPullRequest(pr);
    return pr;
}

}  // namespace tarnwell::gitlab
