/*
 * Builds small pull requests for the list store's tests, with defaults that let a test spell out
 * only the fields it checks. `githubPR` goes through `makePR`, and `closedPR` turns a copy of an
 * existing record into a finished one.
 */
#pragma once

#include <optional>
#include <string>

#include "TarnwellCore/Model/PullRequest.h"

namespace tarnwell::testing {

// A pull request with just what the list store looks at; the node id follows from the key.
inline PullRequest makePR(Forge forge, std::string host, std::string repo, std::int64_t number,
                          double updatedAt = 0, std::string author = "me") {
    PullRequest pullRequest;
    pullRequest.key = PRKey(forge, host, std::move(repo), number);
    // The host is part of the id, so the same repository and number on two hosts get different
    // ids.
    pullRequest.nodeID = "node-" + pullRequest.key.reference() + "@" + pullRequest.key.host;
    pullRequest.title = "Change " + std::to_string(number);
    pullRequest.author = std::move(author);
    pullRequest.updatedAt = Date{updatedAt};
    pullRequest.createdAt = Date{updatedAt};
    return pullRequest;
}

inline PullRequest githubPR(std::string repo, std::int64_t number, double updatedAt = 0,
                            std::string author = "me") {
    return makePR(Forge::github, "github.com", std::move(repo), number, updatedAt, std::move(author));
}

inline PullRequest closedPR(PullRequest pullRequest, std::optional<double> closedAt,
                            PRState state = PRState::merged) {
    pullRequest.state = state;
    // Without a time the record stays undated, which is not the same as `Date{0}`.
    pullRequest.closedAt = closedAt ? std::optional<Date>(Date{*closedAt}) : std::nullopt;
    return pullRequest;
}

}  // namespace tarnwell::testing
