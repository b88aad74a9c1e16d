#include "TarnwellCore/IPC/IPCPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "TarnwellCore/IPC/IPCTransportError.h"

namespace tarnwell::IPCPaths {

namespace {

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string passwordDatabaseHome() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
        result->pw_dir == nullptr) {
        return "/";
    }
    return result->pw_dir;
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
    std::string homeDirectory = home && !home->empty() ? *home : passwordDatabaseHome();
    homeDirectory = trimmingTrailingSlashes(homeDirectory);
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
    if (path.size() >= static_cast<size_t>(sunPathSize)) {
        throw IPCTransportError::socketPathTooLong(path, static_cast<std::int64_t>(path.size()), sunPathSize);
    }
}

}  // namespace tarnwell::IPCPaths
