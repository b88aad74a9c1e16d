#pragma once

#include <optional>
#include <vector>

#include "TarnwellCore/Forge/GitHubPullRequestNode.h"
#include "TarnwellCore/Forge/GitHubViewerData.h"
#include "TarnwellCore/JSON/Coding.h"

namespace tarnwell::github {

// The data part of the reply to a lookup of pull requests by node ID, with the viewer.
struct PullRequestNodesData {
    ViewerData::Viewer viewer;
    std::vector<std::optional<PullRequestNode>> nodes;
};

}  // namespace tarnwell::github

namespace tarnwell {

template <>
github::PullRequestNodesData fromJSON<github::PullRequestNodesData>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell
