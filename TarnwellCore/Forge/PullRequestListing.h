#pragma once

#include <vector>

#include "TarnwellCore/Model/PullRequest.h"

namespace tarnwell {

// The open pull requests of one source. Clients fetch a bounded number of pages, so a very large result
// can be cut short; `truncated` says so, and then the absence of a pull request from the list proves
// nothing (the list store must not forget hidden marks of pull requests it did not see).
struct PullRequestListing {
    std::vector<PullRequest> pullRequests;
    // True when the forge reported more results than the client fetched.
    bool truncated = false;

    friend bool operator==(const PullRequestListing&, const PullRequestListing&) = default;
};

}  // namespace tarnwell
