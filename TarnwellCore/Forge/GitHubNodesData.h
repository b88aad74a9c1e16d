#pragma once

#include <optional>
#include <vector>

#include "TarnwellCore/Forge/GitHubActivityNode.h"
#include "TarnwellCore/JSON/Coding.h"

namespace tarnwell::github {

// The data part of the activity query's reply: one node per pull request asked for.
struct NodesData {
    std::vector<std::optional<ActivityNode>> nodes;
};

}  // namespace tarnwell::github

namespace tarnwell {

template <>
github::NodesData fromJSON<github::NodesData>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell
