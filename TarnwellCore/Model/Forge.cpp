/*
 * Maps each forge to its raw name, display name, command-line tool and default host, and reads a
 * forge back from text or JSON.
 */
#include "TarnwellCore/Model/Forge.h"

namespace tarnwell {
namespace {

// JSON in both directions, rawValue and, through it, forgeFromRawValue take their spelling from
// this table.
constexpr EnumName<Forge> forgeNames[] = {{Forge::github, "github"}, {Forge::gitlab, "gitlab"}};

}  // namespace

std::string_view rawValue(Forge forge) {
    for (const auto& [candidate, name] : forgeNames) {
        if (candidate == forge) return name;
    }
    // Reached when the value is no enumerator, such as an integer cast to Forge; the switches
    // below fall back to GitHub in the same way.
    return "github";
}

std::string_view displayName(Forge forge) {
    switch (forge) {
        case Forge::github:
            return "GitHub";
        case Forge::gitlab:
            return "GitLab";
    }
    return "GitHub";
}

std::string_view cliName(Forge forge) {
    switch (forge) {
        case Forge::github:
            return "gh";
        case Forge::gitlab:
            return "glab";
    }
    return "gh";
}

std::string_view defaultHost(Forge forge) {
    switch (forge) {
        case Forge::github:
            return githubDefaultHost;
        case Forge::gitlab:
            return gitlabDefaultHost;
    }
    return githubDefaultHost;
}

std::optional<Forge> forgeFromRawValue(std::string_view text) {
    // Walks allForges, not the table, so a new forge has to be in both to be recognised.
    for (Forge forge : allForges) {
        if (rawValue(forge) == text) return forge;
    }
    return std::nullopt;
}

JSONValue toJSON(Forge forge, DateStyle) {
    return enumToJSON(forge, forgeNames);
}

template <>
Forge fromJSON<Forge>(const JSONValue& value, DateStyle) {
    return enumFromJSON(value, forgeNames);
}

}  // namespace tarnwell
