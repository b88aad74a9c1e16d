#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell::gitlab {

// Which optional merge-request fields a request asks for. Older or smaller GitLab servers lack some of
// them; an operation starts with all on and switches off what the server says it does not know, for the
// rest of that operation only.
struct FieldSupport {
    bool approvalsRequired = true;
    bool discussionCounts = true;
    bool detailedMergeStatus = true;

    // The flags left after a failure text: every flag whose field GitLab reported as missing goes off.
    FieldSupport droppingFieldsReportedIn(std::string_view errorText) const;

    friend bool operator==(const FieldSupport&, const FieldSupport&) = default;
};

// Whether GitLab's error text says that `field` does not exist on merge requests.
bool reportsMissingField(std::string_view field, std::string_view errorText);

// The two kinds of finished merge requests fetched together, in this order. The raw value is the query
// alias of the kind's block, its state argument and the prefix of its variable names.
enum class FinishedMergeRequests { merged, closed };
inline constexpr std::array<FinishedMergeRequests, 2> allFinishedMergeRequests{FinishedMergeRequests::merged,
                                                                               FinishedMergeRequests::closed};
std::string_view rawValue(FinishedMergeRequests kind);

// "fragment PullRequestFields on MergeRequest {…}", without a line feed after the closing brace.
std::string pullRequestFieldsFragment(const FieldSupport& fields);

inline constexpr std::string_view viewerQuery = "query { currentUser { username } }";

// Open merge requests of a group authored by a user, 100 per page; variables fullPath, username, after.
std::string openMergeRequestsQuery(const FieldSupport& fields);

// Merged and closed merge requests of a group, one aliased block per pending kind.
std::string finishedMergeRequestsQuery(const std::vector<FinishedMergeRequests>& kinds,
                                       const FieldSupport& fields);

// One merge request by project path and iid; variables fullPath and iid.
std::string mergeRequestQuery(const FieldSupport& fields);

// The viewer and one aliased field per global id ("m0", "m1", …). The ids travel as string literals.
std::string mergeRequestsByIDQuery(const std::vector<std::string>& ids, bool includeClosed,
                                   const FieldSupport& fields);

// State, conflicts, head pipeline and the last 100 notes of each merge request, aliased "m0", "m1", ….
std::string activityQuery(const std::vector<std::string>& ids);

// The alias of the item at `index` in the two lookups by id.
std::string mergeRequestAlias(std::size_t index);

// The text as a GraphQL string literal, quotes included.
std::string graphQLStringLiteral(std::string_view text);

// "projects/<path percent-encoded as one segment>/merge_requests/<number>".
std::string mergeRequestPath(std::string_view repositoryPath, std::int64_t number);

// "gid://gitlab/MergeRequest/" followed by one or more ASCII digits and nothing else.
bool isMergeRequestGlobalID(std::string_view text);

}  // namespace tarnwell::gitlab
