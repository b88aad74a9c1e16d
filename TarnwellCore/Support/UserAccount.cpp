#include "TarnwellCore/Support/UserAccount.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tarnwell {

std::string UserAccount::homeDirectory(const std::optional<std::string>& homeVariable) {
    if (homeVariable && !homeVariable->empty()) return *homeVariable;
    return passwordDatabaseHome().value_or("/");
}

std::string UserAccount::homeDirectory() {
    const char* home = std::getenv("HOME");
    return homeDirectory(home == nullptr ? std::nullopt : std::optional<std::string>(home));
}

std::optional<std::string> UserAccount::passwordDatabaseHome() {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
        result->pw_dir == nullptr) {
        return std::nullopt;
    }
    return std::string(result->pw_dir);
}

}  // namespace tarnwell
