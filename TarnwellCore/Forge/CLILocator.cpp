#include "TarnwellCore/Forge/CLILocator.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cstdlib>

namespace tarnwell {
namespace {

// Trims Unicode white space and line breaks from both ends, as a path pasted into a settings field often
// carries them.
std::string_view trimmed(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::optional<std::string> passwordHome(const char* name) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    const int error = name == nullptr ? getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)
                                      : getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found);
    if (error != 0 || found == nullptr || found->pw_dir == nullptr) {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

std::optional<std::string> homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::string(home);
    }
    return passwordHome(nullptr);
}

std::string candidate(std::string_view directory, std::string_view tool) {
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
    const std::string_view user = path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1);
    const std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    const std::optional<std::string> home =
        user.empty() ? homeDirectory() : passwordHome(std::string(user).c_str());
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
    if (stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) {
        return false;
    }
    return access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> CLILocator::locate(std::string_view tool,
                                                        std::optional<std::string_view> overridePath) const {
    const std::string_view configured = overridePath ? trimmed(*overridePath) : std::string_view();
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
