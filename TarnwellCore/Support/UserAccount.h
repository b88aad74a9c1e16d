#pragma once

#include <optional>
#include <string>

namespace tarnwell {

// What the system knows about the user the process runs as.
class UserAccount {
  public:
    // One user's entry in the password database.
    struct PasswordEntry {
        // As the database holds it (may be empty); none when it gives none.
        std::optional<std::string> home;
        // None when the database gives none or an empty one.
        std::optional<std::string> shell;
    };

    // `homeVariable` (the value of HOME) when set and not empty; else the home folder the password
    // database gives the effective user; else "/".
    static std::string homeDirectory(const std::optional<std::string>& homeVariable);

    // The same, reading HOME from the process environment.
    static std::string homeDirectory();
    // HOME when set and not empty, else the password database's home folder of the effective user; nullopt
    // when neither is known, for callers that must not guess.
    static std::optional<std::string> knownHomeDirectory();

    // The password database's home folder of the effective user; nullopt when it has none.
    static std::optional<std::string> passwordDatabaseHome();

    // The password database's entry of the effective user, or of the user called `name`; nullopt when the
    // database has none or cannot be read.
    static std::optional<PasswordEntry> passwordEntry();
    static std::optional<PasswordEntry> passwordEntry(const std::string& name);
};

}  // namespace tarnwell
