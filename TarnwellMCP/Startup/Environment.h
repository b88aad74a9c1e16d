#pragma once

#include <map>
#include <string>
#include <vector>

namespace tarnwell::mcp {

// A snapshot of process environment variables, by name.
using Environment = std::map<std::string, std::string>;

// The environment of this process as it is now. An entry without "=" is skipped; for a repeated name the
// first entry wins, as getenv does.
Environment currentEnvironment();

// "NAME=value" entries, for starting a program.
std::vector<std::string> environmentEntries(const Environment& environment);

}  // namespace tarnwell::mcp
