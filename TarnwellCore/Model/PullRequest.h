#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/JSON/URLCoding.h"
#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Support/Date.h"
#include "TarnwellCore/Support/URL.h"

namespace tarnwell {

// Roll-up of the head commit's checks.
enum class CIStatus { passing, failing, pending, none };
enum class ReviewDecision { approved, changesRequested, reviewRequired, none };
enum class MergeMethod { merge, squash, rebase };
enum class PRState { open, merged, closed };

// The JSON forms are the case names exactly ("changesRequested", never "CHANGES_REQUESTED").
std::string_view rawValue(CIStatus value);
std::string_view rawValue(ReviewDecision value);
std::string_view rawValue(MergeMethod value);
std::string_view rawValue(PRState value);
std::optional<CIStatus> ciStatusFromRawValue(std::string_view text);
std::optional<ReviewDecision> reviewDecisionFromRawValue(std::string_view text);
std::optional<MergeMethod> mergeMethodFromRawValue(std::string_view text);
std::optional<PRState> prStateFromRawValue(std::string_view text);

JSONValue toJSON(CIStatus value, DateStyle style);
JSONValue toJSON(ReviewDecision value, DateStyle style);
JSONValue toJSON(MergeMethod value, DateStyle style);
JSONValue toJSON(PRState value, DateStyle style);
template <>
CIStatus fromJSON<CIStatus>(const JSONValue& value, DateStyle style);
template <>
ReviewDecision fromJSON<ReviewDecision>(const JSONValue& value, DateStyle style);
template <>
MergeMethod fromJSON<MergeMethod>(const JSONValue& value, DateStyle style);
template <>
PRState fromJSON<PRState>(const JSONValue& value, DateStyle style);

// One pull request (GitHub) or merge request (GitLab) as the list shows it and the forge clients return it.
struct PullRequest {
    PRKey key;
    std::string nodeID;
    std::string title;
    URL url;
    std::string author;
    bool isDraft = false;
    CIStatus ci = CIStatus::none;
    ReviewDecision review = ReviewDecision::none;
    std::int64_t approvals = 0;
    std::optional<std::int64_t> approvalsRequired;
    bool hasConflicts = false;
    bool autoMergeEnabled = false;
    bool autoMergeAllowed = false;
    std::optional<MergeMethod> defaultMergeMethod;
    Date updatedAt;
    Date createdAt;
    std::int64_t unresolvedThreads = 0;
    // Why it cannot be merged now, as a sentence for people; absent when nothing blocks.
    std::optional<std::string> mergeBlocker;
    std::optional<URL> ownerAvatarURL;
    PRState state = PRState::open;
    std::optional<Date> closedAt;

    const PRKey& id() const { return key; }
    bool isFinished() const { return state == PRState::merged || state == PRState::closed; }

    friend bool operator==(const PullRequest&, const PullRequest&) = default;
};

// Absent optionals are left out. Reading, "createdAt" defaults to "updatedAt", "unresolvedThreads" to 0
// and "state" to open; a present value of the wrong type still fails.
JSONValue toJSON(const PullRequest& pr, DateStyle style);
template <>
PullRequest fromJSON<PullRequest>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell

template <>
struct std::hash<tarnwell::PullRequest> {
    std::size_t operator()(const tarnwell::PullRequest& pr) const noexcept;
};
