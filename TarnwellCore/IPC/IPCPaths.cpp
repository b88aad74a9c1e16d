/*
 * Works out where the app's socket lives and checks that place. The data home comes from the
 * environment or the user's home directory, and socketPath appends a fixed folder and file name.
 * Of the two checks, one reads only the path's text, the other the owners of folders on disk.
 */
#include "TarnwellCore/IPC/IPCPaths.h"

#include <sys/stat.h>

#include <cstdlib>

#include "TarnwellCore/IPC/IPCTransportError.h"
#include "TarnwellCore/Support/UserAccount.h"

namespace tarnwell::IPCPaths {

namespace {

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".". The climb in checkFolderOwners ends at "/"
// or "." at the latest.
std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void refuseForeignOwner(const std::string& path, const struct stat& status, uid_t user) {
    if (status.st_uid != user && status.st_uid != 0)
        throw IPCTransportError::foreignFolder(path, status.st_uid);
}

std::string trimmingTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string applicationSupportDirectory() {
    return applicationSupportDirectory(environmentValue("XDG_DATA_HOME"), environmentValue("HOME"));
}

std::string applicationSupportDirectory(const std::optional<std::string>& xdgDataHome,
                                        const std::optional<std::string>& home) {
    if (xdgDataHome && !xdgDataHome->empty() && xdgDataHome->front() == '/') {
        return trimmingTrailingSlashes(*xdgDataHome);
    }
    std::string homeDirectory = trimmingTrailingSlashes(UserAccount::homeDirectory(home));
    // Handled apart because appending to "/" would double the slash.
    if (homeDirectory == "/") return "/.local/share";
    return homeDirectory + "/.local/share";
}

std::string socketPath(const std::string& base) {
    std::string directory = trimmingTrailingSlashes(base);
    if (directory == "/") directory.clear();
    return directory + "/Tarnwell/tarnwell.sock";
}

void validateSocketPath(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        throw IPCTransportError::invalidSocketPath(path);
    }
    // The longest path that passes has 107 bytes, which leaves the last of the 108 for the NUL.
    if (path.size() >= static_cast<size_t>(sunPathSize)) {
        throw IPCTransportError::socketPathTooLong(path, static_cast<std::int64_t>(path.size()), sunPathSize);
    }
}

void checkFolderOwners(const std::string& directory, uid_t user) {
    // Climbs past folders that do not exist yet: for "/home/u/.local/share/Tarnwell" with only
    // "/home/u" present, it tries "share" and ".local" and then checks the owner of "/home/u".
    for (std::string holder = parentOf(directory);; holder = parentOf(holder)) {
        struct stat status {};
        if (::stat(holder.c_str(), &status) == 0) {
            refuseForeignOwner(holder, status, user);
            break;
        }
        if (holder == "/" || holder == ".") break;
    }
    struct stat status {};
    if (::stat(directory.c_str(), &status) == 0) refuseForeignOwner(directory, status, user);
}

}  // namespace tarnwell::IPCPaths
