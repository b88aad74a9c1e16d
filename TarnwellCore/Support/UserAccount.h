#pragma once

#include <optional>
#include <string>

namespace tarnwell {

// What the system knows about the user the process runs as.
class UserAccount {
  public:
    // `homeVariable` (the value of HOME) when set and not empty; else the home folder the password
    // database gives the effective user; else "/".
    static std::string homeDirectory(const std::optional<std::string>& homeVariable);

    // The same, reading HOME from the process environment.
    static std::string homeDirectory();

    // The password database's home folder of the effective user; nullopt when it has none.
    static std::optional<std::string> passwordDatabaseHome();
};

}  // namespace tarnwell
