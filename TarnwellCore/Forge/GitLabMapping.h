#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/Model/PullRequest.h"
#include "TarnwellCore/Support/Date.h"
#include "TarnwellCore/Support/URL.h"

// How GitLab's GraphQL answers about merge requests become the shared pull-request record. Decoding is
// strict about the members every query asks for and lenient about the optional ones, which older servers
// leave out.
namespace tarnwell::gitlab {

struct Username {
    std::string username;
    friend bool operator==(const Username&, const Username&) = default;
};

// One merge request as the fields fragment returns it, plus state and closing times where a query asks.
struct MergeRequestNode {
    struct Pipeline {
        std::string status;
        friend bool operator==(const Pipeline&, const Pipeline&) = default;
    };
    struct Approvers {
        // Null elements are kept: they still count as approvals.
        std::optional<std::vector<std::optional<Username>>> nodes;
        friend bool operator==(const Approvers&, const Approvers&) = default;
    };
    struct Project {
        struct Group {
            std::optional<std::string> avatarUrl;
            friend bool operator==(const Group&, const Group&) = default;
        };
        std::string fullPath;
        std::optional<Group> group;
        friend bool operator==(const Project&, const Project&) = default;
    };

    std::string id;
    std::string iid;
    std::string title;
    std::optional<std::string> state;
    std::optional<Date> mergedAt;
    std::optional<Date> closedAt;
    std::optional<std::string> webUrl;
    bool draft = false;
    std::optional<Username> author;
    std::optional<Pipeline> headPipeline;
    std::optional<Approvers> approvedBy;
    std::optional<std::int64_t> approvalsRequired;
    bool approved = false;
    std::optional<std::int64_t> resolvableDiscussionsCount;
    std::optional<std::int64_t> resolvedDiscussionsCount;
    std::optional<std::string> detailedMergeStatus;
    bool conflicts = false;
    bool autoMergeEnabled = false;
    Date createdAt;
    Date updatedAt;
    Project project;

    friend bool operator==(const MergeRequestNode&, const MergeRequestNode&) = default;
};

// The answer of a lookup by global ids: the viewer, and every other member is an alias holding a merge
// request or null (null aliases have no entry).
struct MergeRequestsByIDData {
    std::optional<Username> currentUser;
    std::map<std::string, MergeRequestNode> mergeRequests;
};

// The merge request's iid as a number: an optional sign and ASCII digits within 64 bits, nothing else.
std::optional<std::int64_t> parseIID(std::string_view text);

// Fails with `ForgeError::decoding` when the iid is not a number; never otherwise. `host` is the host the
// query went to, as the operation received it.
PullRequest mapMergeRequest(const MergeRequestNode& node, std::string_view host);

// "merged" and "closed" are finished; every other state, a locked merge request's included, is open.
PRState mergeRequestState(const std::optional<std::string>& state);
CIStatus pipelineCIStatus(const std::optional<std::string>& status);
ReviewDecision reviewDecision(const MergeRequestNode& node);
// Why GitLab will not merge yet, from its detailed merge status.
std::optional<std::string> mergeStatusBlocker(const std::optional<std::string>& status, bool needsApproval,
                                              std::optional<std::int64_t> missingApprovals);
std::string approvalsNeededText(std::optional<std::int64_t> missingApprovals);
// GitLab reports some avatars as paths on its own server; those are made absolute against `host`.
std::optional<URL> absoluteAvatarURL(const std::optional<std::string>& avatar, std::string_view host);

}  // namespace tarnwell::gitlab

namespace tarnwell {
template <>
gitlab::Username fromJSON<gitlab::Username>(const JSONValue& value, DateStyle style);
template <>
gitlab::MergeRequestNode::Pipeline fromJSON<gitlab::MergeRequestNode::Pipeline>(const JSONValue& value,
                                                                                DateStyle style);
template <>
gitlab::MergeRequestNode fromJSON<gitlab::MergeRequestNode>(const JSONValue& value, DateStyle style);
template <>
gitlab::MergeRequestsByIDData fromJSON<gitlab::MergeRequestsByIDData>(const JSONValue& value,
                                                                      DateStyle style);
}  // namespace tarnwell
