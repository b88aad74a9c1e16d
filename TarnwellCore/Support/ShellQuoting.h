#pragma once

#include <string>
#include <string_view>

namespace tarnwell {

// `text` as one word of a POSIX shell, whatever it holds: in single quotes, each single quote written as
// '\''.
std::string shellQuoted(std::string_view text);

}  // namespace tarnwell
