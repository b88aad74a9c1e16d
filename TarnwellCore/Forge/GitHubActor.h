#pragma once

#include <optional>
#include <string>

#include "TarnwellCore/JSON/Coding.h"

namespace tarnwell::github {

// Who wrote a pull request, a review or a comment.
struct Actor {
    std::string login;
    std::optional<std::string> avatarUrl;
};

}  // namespace tarnwell::github

namespace tarnwell {

template <>
github::Actor fromJSON<github::Actor>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell
