#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

// Finds the executable of a forge's command-line tool ("gh" or "glab"): at the path the user configured,
// or in the directories where package managers put such tools. It only looks at the file system.
struct CLILocator {
    // Directories to search, in order.
    std::vector<std::string> searchPaths = defaultSearchPaths();
    // Whether a path names a usable executable; tests give a fake file system here.
    std::function<bool(const std::string& path)> isExecutable = defaultIsExecutable;

    // Homebrew on Linux, /usr/local/bin, /usr/bin, ~/.local/bin (expanded); computed once.
    static const std::vector<std::string>& defaultSearchPaths();
    // True for something that exists, is not a directory, and may be executed by this process.
    static bool defaultIsExecutable(const std::string& path);

    // The tool's executable, or nothing. A non-blank `overridePath` is the only place looked at: a
    // configured path that does not work is reported as not found rather than silently replaced by
    // another copy of the tool.
    std::optional<std::filesystem::path> locate(
        std::string_view tool, std::optional<std::string_view> overridePath = std::nullopt) const;

    // "~" and "~/…" become the home directory (HOME, else the password database); "~name/…" becomes that
    // user's home directory. Anything else, or an unknown user, is returned unchanged.
    static std::string expandTilde(std::string_view path);
};

}  // namespace tarnwell
