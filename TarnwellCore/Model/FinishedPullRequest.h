#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Support/Date.h"

namespace tarnwell {

// An added pull request that the watch engine saw merged or closed.
struct FinishedPullRequest {
    // How long a finished record is kept after `finishedAt`: seven days.
    static constexpr double retention = 604800;

    PRKey key;
    std::string nodeID;
    Date finishedAt;

    // Kept while at most `retention` seconds have passed since `finishedAt`.
    bool isRetained(Date now) const { return now.secondsSince(finishedAt) <= retention; }

    friend bool operator==(const FinishedPullRequest&, const FinishedPullRequest&) = default;
};

// {"key", "nodeID", "finishedAt"}, all required.
JSONValue toJSON(const FinishedPullRequest& record, DateStyle style);
template <>
FinishedPullRequest fromJSON<FinishedPullRequest>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell

template <>
struct std::hash<tarnwell::FinishedPullRequest> {
    std::size_t operator()(const tarnwell::FinishedPullRequest& record) const noexcept;
};
