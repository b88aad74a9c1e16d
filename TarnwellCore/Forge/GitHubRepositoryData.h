#pragma once

#include <optional>

#include "TarnwellCore/Forge/GitHubPullRequestNode.h"
#include "TarnwellCore/JSON/Coding.h"

namespace tarnwell::github {

// The data part of the reply to a lookup of one pull request in its repository.
struct RepositoryData {
    std::optional<PullRequestNode> pullRequest;
    // Absent when the reply had no repository.
    bool hasRepository = false;
};

}  // namespace tarnwell::github

namespace tarnwell {

template <>
github::RepositoryData fromJSON<github::RepositoryData>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell
