#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "TarnwellCore/Model/PRChecks.h"
#include "TarnwellCore/Model/PRComment.h"
#include "TarnwellCore/Model/PullRequest.h"

namespace tarnwell {

// One poll's view of one pull request, which the watch engine compares with the previous one.
struct PRActivity {
    PRState state = PRState::open;
    // In the forge client's order; a different order is a different activity.
    std::vector<PRComment> comments;
    // Absent when the forge did not say whether the branch can merge.
    std::optional<bool> hasConflicts;
    // Absent when there are no checks to report (for example no head commit).
    std::optional<PRChecks> checks;

    friend bool operator==(const PRActivity&, const PRActivity&) = default;
};

JSONValue toJSON(const PRActivity& activity, DateStyle style);
template <>
PRActivity fromJSON<PRActivity>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell

template <>
struct std::hash<tarnwell::PRActivity> {
    std::size_t operator()(const tarnwell::PRActivity& activity) const noexcept;
};
