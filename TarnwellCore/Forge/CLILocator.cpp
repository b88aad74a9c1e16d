/*
 * Turns a tool name, or a configured path, into the path of an executable file. A configured path
 * has its tilde expanded and is then tested alone; otherwise each search directory is joined with
 * the tool name and the first hit wins. Both routes end in the replaceable `isExecutable` check,
 * and with none set nothing is found.
 */
#include "TarnwellCore/Forge/CLILocator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "TarnwellCore/Support/Text.h"
#include "TarnwellCore/Support/UserAccount.h"

namespace tarnwell {
namespace {

std::optional<std::string> homeOf(const std::string& user) {
    auto entry = UserAccount::passwordEntry(user);
    return entry ? std::move(entry->home) : std::nullopt;
}

std::string candidate(std::string_view directory, std::string_view tool) {
    // Trailing slashes go first, so "/usr/bin/" and "gh" give "/usr/bin/gh", and "/" gives "/gh".
    while (!directory.empty() && directory.back() == '/') {
        directory.remove_suffix(1);
    }
    std::string path(directory);
    path += '/';
    path += tool;
    return path;
}

}  // namespace

std::string CLILocator::expandTilde(std::string_view path) {
    if (!path.starts_with('~')) {
        return std::string(path);
    }
    const std::size_t slash = path.find('/');
    // For "~bob/x" the slash is at 4, so three characters, "bob", are taken; "~/x" leaves the name
    // empty, meaning the current user.
    const std::string_view user = path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1);
    const std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    const std::optional<std::string> home =
        user.empty() ? UserAccount::knownHomeDirectory() : homeOf(std::string(user));
    if (!home) {
        return std::string(path);
    }
    std::string_view base = *home;
    // "/" as home must not turn "~/bin" into "//bin".
    while (!rest.empty() && base.size() > 1 && base.back() == '/') {
        base.remove_suffix(1);
    }
    if (base == "/" && !rest.empty()) {
        base = "";
    }
    return std::string(base) + std::string(rest);
}

const std::vector<std::string>& CLILocator::defaultSearchPaths() {
    // Built on the first call, so a later change of HOME has no effect here.
    static const std::vector<std::string> paths{
        "/home/linuxbrew/.linuxbrew/bin",
        "/usr/local/bin",
        "/usr/bin",
        expandTilde("~/.local/bin"),
    };
    return paths;
}

bool CLILocator::defaultIsExecutable(const std::string& path) {
    struct stat status {};
    // Directories are ruled out because their execute bit means search permission and would pass
    // `access`; `stat` follows symbolic links, so a linked tool counts.
    if (stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) {
        return false;
    }
    return access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> CLILocator::locate(std::string_view tool,
                                                        std::optional<std::string_view> overridePath) const {
    // A path pasted into a settings field often carries white space or a line break at its ends.
    const std::string configured = overridePath ? text::trimmed(*overridePath) : std::string();
    // A blank override counts as none and falls through to the search.
    if (!configured.empty()) {
        std::string expanded = expandTilde(configured);
        if (isExecutable && isExecutable(expanded)) {
            return std::filesystem::path(std::move(expanded));
        }
        return std::nullopt;
    }
    for (const auto& directory : searchPaths) {
        std::string path = candidate(directory, tool);
        if (isExecutable && isExecutable(path)) {
            return std::filesystem::path(std::move(path));
        }
    }
    return std::nullopt;
}

}  // namespace tarnwell
