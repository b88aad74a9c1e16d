#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "TarnwellCore/JSON/Coding.h"

namespace tarnwell {

// The two supported forges. The declaration order ranks keys: every GitHub key sorts before every GitLab one.
enum class Forge { github, gitlab };

inline constexpr std::array<Forge, 2> allForges{Forge::github, Forge::gitlab};

// Public web hosts of the two forges, used when a source names no host of its own.
inline constexpr std::string_view githubDefaultHost = "github.com";
inline constexpr std::string_view gitlabDefaultHost = "gitlab.com";

// The JSON form: "github" or "gitlab".
std::string_view rawValue(Forge forge);
std::string_view displayName(Forge forge);
// Name of the forge's command-line tool.
std::string_view cliName(Forge forge);
std::string_view defaultHost(Forge forge);

// Exact and case-sensitive: "GitHub" is not a forge.
std::optional<Forge> forgeFromRawValue(std::string_view text);

// A forge text other than the two raw values fails the decode.
JSONValue toJSON(Forge forge, DateStyle style);
template <>
Forge fromJSON<Forge>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell
