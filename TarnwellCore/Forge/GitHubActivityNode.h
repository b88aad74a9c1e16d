/*
 * Plain data for one pull request in an activity reply, together with the declaration of its JSON
 * decoder. Fields that a reply may leave out are optional, which keeps a missing value apart from
 * an empty one.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TarnwellCore/Forge/GitHubActor.h"
#include "TarnwellCore/Forge/GitHubCommitNode.h"
#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/Support/Date.h"
#include "TarnwellCore/Support/URL.h"

namespace tarnwell::github {

// A pull request as the activity query selects it: its state, comments, reviews and last commit.
struct ActivityNode {
    struct Comment {
        std::string id;
        // GitHub gives no author when the account has been deleted.
        std::optional<Actor> author;
        std::string body;
        std::optional<URL> url;
        Date createdAt;
    };
    struct InlineComment {
        std::string id;
        std::optional<Actor> author;
        std::string body;
        std::optional<std::string> path;
        std::optional<URL> url;
        Date createdAt;
    };
    struct Review {
        std::string id;
        std::optional<Actor> author;
        std::string body;
        std::optional<URL> url;
        // Absent while a review is still pending, since it has not been submitted.
        std::optional<Date> submittedAt;
        std::optional<std::vector<InlineComment>> comments;
    };

    std::string id;
    std::string state;
    std::optional<bool> merged;
    std::optional<std::string> mergeable;
    // An absent list differs from an empty one: readers must test the optional before walking it.
    std::optional<std::vector<Comment>> comments;
    std::optional<std::vector<Review>> reviews;
    std::optional<std::vector<CommitNode>> commits;
};

}  // namespace tarnwell::github

namespace tarnwell {

template <>
github::ActivityNode fromJSON<github::ActivityNode>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell
