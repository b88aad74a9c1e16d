#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tarnwell::IPCPaths {

// Linux's `sun_path` holds 108 bytes including the terminating NUL.
inline constexpr int sunPathSize = 108;

// `${XDG_DATA_HOME:-$HOME/.local/share}` of this process.
std::string applicationSupportDirectory();

// The same rule on given values, so callers and tests can supply their own environment. A relative or
// empty XDG_DATA_HOME is ignored, as the XDG rules ask; without a home directory the password database's
// entry for the current user is used.
std::string applicationSupportDirectory(const std::optional<std::string>& xdgDataHome,
                                        const std::optional<std::string>& home);

// base + "/Tarnwell/tarnwell.sock".
std::string socketPath(const std::string& base);

// Throws IPCTransportError::invalidSocketPath for an empty path or one with a NUL byte, and
// socketPathTooLong when the path's bytes and the terminating NUL do not fit in `sun_path`.
void validateSocketPath(const std::string& path);

// Throws IPCTransportError::foreignFolder when the data folder `directory`, or the folder that holds it
// (the data home, or the nearest of its parents that exists), belongs to a user other than `user` and
// root. Their owner could empty them, swap the data folder for a link or put their own socket there at any
// time, whatever their mode says now (an owner can always change it); root could do all that anyway. A
// missing data folder is no failure: its maker owns it.
void checkFolderOwners(const std::string& directory, uid_t user);

}  // namespace tarnwell::IPCPaths
