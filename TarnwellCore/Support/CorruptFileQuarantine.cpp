#include "TarnwellCore/Support/CorruptFileQuarantine.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>

#include "TarnwellCore/Support/FileError.h"
#include "TarnwellCore/Support/RandomHex.h"

namespace tarnwell {

namespace {

std::int64_t wholeUnixSeconds(Date now) {
    const double seconds = now.unixSeconds();
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    return static_cast<std::int64_t>(std::min(seconds, 1e12));
}

// Renames without replacing anything already at `target`: 0, EEXIST when the name is taken, or the error.
int renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& target) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: check first, accepting the small window.
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(target, error))) return EEXIST;
    std::filesystem::rename(from, target, error);
    return error.value();
}

}  // namespace

std::optional<std::filesystem::path> moveCorruptFileAside(const std::filesystem::path& path, Date now) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return std::nullopt;

    const std::string base = path.filename().string() + ".corrupt-" + std::to_string(wholeUnixSeconds(now));
    std::filesystem::path target = path.parent_path() / base;
    int result = renameNoReplace(path, target);
    // A fresh suffix per attempt; more than one clash only happens when someone races us.
    for (int attempt = 0; result == EEXIST && attempt < 16; ++attempt) {
        target = path.parent_path() / (base + "-" + randomLowercaseHex(8));
        result = renameNoReplace(path, target);
    }
    if (result == 0) return target;
    if (result == ENOENT) return std::nullopt;
    throw FileError(FileError::Operation::write, result, result == EEXIST ? target : path);
}

}  // namespace tarnwell
