#include "TarnwellCore/IPC/IPCPaths.h"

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
