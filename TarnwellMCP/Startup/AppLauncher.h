#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellMCP/Startup/Environment.h"

// Starts the app when the helper finds nothing listening. The helper ships inside the app bundle
// (`Tarnwell.app/Contents/MacOS/tarnwell-mcp` next to `Tarnwell`); when it runs from anywhere else, the app
// is looked up by its bundle identifier. The app is started detached and never waited for: the IPC backend
// keeps connecting until it answers.
namespace tarnwell::mcp::AppLauncher {

inline constexpr std::string_view appExecutableName = "Tarnwell";
inline constexpr std::string_view bundleDirectoryName = "Tarnwell.app";

// The bundle that holds `executablePath` as `<bundle>.app/Contents/MacOS/<name>`, compared
// case-sensitively; a directory named only ".app" does not count.
std::optional<std::string> appBundlePath(std::string_view executablePath);

// `<bundle>/Contents/MacOS/Tarnwell`.
std::string appExecutable(std::string_view bundlePath);

// "CFBundleIdentifier" of `<bundle>/Contents/Info.json`; nothing when the file or the member is missing or
// unreadable.
std::optional<std::string> bundleIdentifier(const std::string& bundlePath);

// Where a Tarnwell.app is looked for, in order: ~/Applications, ~/.local/opt, /opt.
std::vector<std::string> searchDirectories(const Environment& environment);

// The app's executable, found by identifier: a Tarnwell.app in the search directories, then a `Tarnwell`
// on PATH that resolves into a bundle. A bundle counts only when its identifier equals `identifier`.
std::optional<std::string> findApp(const Environment& environment, std::string_view identifier);

// The environment the app starts with: the helper's without the settings meant for the helper
// ("TARNWELL_MCP_…") and without the agent host's markers ("CLAUDECODE", "CLAUDE_CODE_…"), which would
// otherwise leak into every command the app runs.
Environment launchEnvironment(const Environment& environment);

// Starts `program` as a grandchild in a session of its own, standard streams on /dev/null, no other
// descriptors, working directory $HOME, default signal handling. Returns once it was executed or failed:
// the failure message, or nothing.
std::optional<std::string> start(const std::string& program, const Environment& environment);

// Starts the app that belongs to the helper at `executablePath` (empty when unknown). The failure message,
// or nothing. Never throws.
std::optional<std::string> launch(const std::string& executablePath, const Environment& environment);

}  // namespace tarnwell::mcp::AppLauncher
