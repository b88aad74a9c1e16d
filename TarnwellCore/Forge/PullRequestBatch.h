#pragma once

#include <string>
#include <vector>

#include "TarnwellCore/Model/PullRequest.h"

namespace tarnwell {

// The answer to a lookup of pull requests by forge node id.
struct PullRequestBatch {
    // Login of the account the forge tool is signed in with on the requested host.
    std::string viewer;
    // In the order the client produced them; order matters for equality.
    std::vector<PullRequest> pullRequests;

    friend bool operator==(const PullRequestBatch&, const PullRequestBatch&) = default;
};

}  // namespace tarnwell
