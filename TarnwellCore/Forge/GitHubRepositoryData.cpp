/*
 * Decodes a single pull request lookup, keeping a missing or null repository apart from a
 * repository without that pull request.
 */
#include "TarnwellCore/Forge/GitHubRepositoryData.h"

namespace tarnwell {

template <>
github::RepositoryData fromJSON<github::RepositoryData>(const JSONValue& value, DateStyle style) {
    JSONObjectReader outer(value, style);
    const JSONValue* repository = outer.member("repository");
    if (repository == nullptr || repository->isNull()) return github::RepositoryData{};
    try {
        JSONObjectReader r(*repository, style);
        return github::RepositoryData{r.optional<github::PullRequestNode>("pullRequest"), true};
    } catch (DecodingError& error) {
        // The inner reader knows only keys below "repository".
        error.prependKey("repository");
        throw;
    }
}

}  // namespace tarnwell
