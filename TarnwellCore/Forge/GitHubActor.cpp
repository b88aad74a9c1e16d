/*
 * Decodes the author of a pull request, review or comment; the avatar may be missing.
 */
#include "TarnwellCore/Forge/GitHubActor.h"

namespace tarnwell {

template <>
github::Actor fromJSON<github::Actor>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    return github::Actor{r.required<std::string>("login"), r.optional<std::string>("avatarUrl")};
}

}  // namespace tarnwell
