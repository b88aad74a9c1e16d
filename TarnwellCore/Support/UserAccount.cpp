/*
 * Finds the home folder and shell of a user from HOME and the password database. The home lookups
 * try HOME first and fall back to the entry of the effective user; the variants returning a plain
 * string end with "/" when neither gives a home. Both passwordEntry overloads share one lookup
 * loop and differ in the key they bind.
 */
#include "TarnwellCore/Support/UserAccount.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace tarnwell {
namespace {

// Looks one entry up with `lookup` (getpwuid_r or getpwnam_r bound to its key), growing the buffer for
// entries longer than the size the system suggests.
template <class Lookup>
std::optional<UserAccount::PasswordEntry> lookUpEntry(const Lookup& lookup) {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system suggests no size, hence the fallback.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    int error = 0;
    // Data pointer and size are read afresh on each try, since resize may move the buffer.
    while ((error = lookup(&entry, buffer.data(), buffer.size(), &result)) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    // No error with a null result means that the database has no such entry.
    if (error != 0 || result == nullptr) return std::nullopt;
    UserAccount::PasswordEntry found;
    // The strings of the entry lie in `buffer`, which ends with this call, so they are copied out.
    if (result->pw_dir != nullptr) found.home = std::string(result->pw_dir);
    if (result->pw_shell != nullptr && result->pw_shell[0] != '\0')
        found.shell = std::string(result->pw_shell);
    return found;
}

}  // namespace

std::string UserAccount::homeDirectory(const std::optional<std::string>& homeVariable) {
    if (homeVariable && !homeVariable->empty()) return *homeVariable;
    return passwordDatabaseHome().value_or("/");
}

std::string UserAccount::homeDirectory() {
    return knownHomeDirectory().value_or("/");
}

std::optional<std::string> UserAccount::knownHomeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
    return passwordDatabaseHome();
}

std::optional<std::string> UserAccount::passwordDatabaseHome() {
    // A missing entry and an entry without a home both come out as nullopt.
    auto entry = passwordEntry();
    return entry ? std::move(entry->home) : std::nullopt;
}

std::optional<UserAccount::PasswordEntry> UserAccount::passwordEntry() {
    const uid_t user = ::geteuid();
    return lookUpEntry([user](passwd* entry, char* buffer, std::size_t size, passwd** result) {
        return ::getpwuid_r(user, entry, buffer, size, result);
    });
}

std::optional<UserAccount::PasswordEntry> UserAccount::passwordEntry(const std::string& name) {
    return lookUpEntry([&name](passwd* entry, char* buffer, std::size_t size, passwd** result) {
        return ::getpwnam_r(name.c_str(), entry, buffer, size, result);
    });
}

}  // namespace tarnwell
