#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TarnwellCore/Forge/GitHubPullRequestNode.h"
#include "TarnwellCore/JSON/Coding.h"

namespace tarnwell::github {

// The data part of one page of a pull-request search.
struct SearchData {
    struct PageInfo {
        bool hasNextPage = false;
        std::optional<std::string> endCursor;
    };
    PageInfo pageInfo;
    std::vector<std::optional<PullRequestNode>> nodes;
};

}  // namespace tarnwell::github

namespace tarnwell {

template <>
github::SearchData fromJSON<github::SearchData>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell
