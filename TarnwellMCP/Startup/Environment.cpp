/*
 * Turns the process's environ block into a map keyed by name, and turns such a map back into
 * strings.
 */
#include "TarnwellMCP/Startup/Environment.h"

#include <string_view>

extern char** environ;

namespace tarnwell::mcp {

Environment currentEnvironment() {
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        // Splitting at the first "=" keeps later ones in the value: "A=b=c" gives A and "b=c".
        // emplace leaves an existing key alone.
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

std::vector<std::string> environmentEntries(const Environment& environment) {
    std::vector<std::string> entries;
    entries.reserve(environment.size());
    for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
    return entries;
}

}  // namespace tarnwell::mcp
