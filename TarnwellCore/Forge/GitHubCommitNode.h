#pragma once

#include <optional>
#include <string>

#include "TarnwellCore/JSON/Coding.h"

namespace tarnwell::github {

// The last commit of a pull request, with its checks' roll-up.
struct CommitNode {
    struct Rollup {
        std::string state;
    };
    struct Commit {
        std::optional<std::string> oid;
        std::optional<Rollup> statusCheckRollup;
    };
    Commit commit;
};

}  // namespace tarnwell::github

namespace tarnwell {

template <>
github::CommitNode fromJSON<github::CommitNode>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell
