#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Model/PullRequest.h"
#include "TarnwellCore/Support/Date.h"

namespace tarnwell {

// A pull request that a user or an agent added by URL, outside the configured sources.
struct AddedPullRequest {
    PRKey key;
    // The forge's global node id, by which the pull request is fetched.
    std::string nodeID;
    Date addedAt;

    // Stands for the pull request before anything is known about it: its key, node id and web URL, an
    // open state and both dates at `addedAt`.
    PullRequest placeholder() const;

    friend bool operator==(const AddedPullRequest&, const AddedPullRequest&) = default;
};

// {"key", "nodeID", "addedAt"}, all required.
JSONValue toJSON(const AddedPullRequest& record, DateStyle style);
template <>
AddedPullRequest fromJSON<AddedPullRequest>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell

template <>
struct std::hash<tarnwell::AddedPullRequest> {
    std::size_t operator()(const tarnwell::AddedPullRequest& record) const noexcept;
};
