/*
 * Moves an unreadable file out of the way, beside where it was and under a name that carries the
 * time, without replacing another file. The plain timestamped name is tried first, then names with
 * a random hex suffix. The caller gets the new path, nothing when there was no file to move, or a
 * FileError.
 */
#include "TarnwellCore/ListStore/CorruptFileQuarantine.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "TarnwellCore/Support/FileError.h"

namespace tarnwell {

namespace {

std::string randomHex8() {
    static constexpr char digits[] = "0123456789abcdef";
    std::random_device device;
    std::uniform_int_distribution<int> pick(0, 15);
    std::string text;
    for (int i = 0; i < 8; ++i) text.push_back(digits[pick(device)]);
    return text;
}

std::int64_t wholeUnixSeconds(Date now) {
    const double seconds = now.unixSeconds();
    // NaN, infinity and times up to 1970 give 0, and the cap of 1e12 below keeps the cast in
    // range, as casting an out-of-range double is undefined.
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    return static_cast<std::int64_t>(std::min(seconds, 1e12));
}

// Renames without replacing anything already at `target`. False when `target` exists.
bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& target) {
    // The kernel checks and renames in one step, so a file made at `target` in between cannot be
    // overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    throw FileError(FileError::Operation::write, errno, from);
}

}  // namespace

std::optional<std::filesystem::path> moveCorruptFileAside(const std::filesystem::path& path, Date now) {
    std::error_code error;
    // Looks at the path itself without following links, so a dangling link still counts as
    // present.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return std::nullopt;

    const std::string base = path.filename().string() + ".corrupt-" + std::to_string(wholeUnixSeconds(now));
    std::filesystem::path target = path.parent_path() / base;
    try {
        if (renameNoReplace(path, target)) return target;
        // A few tries are plenty: a clash of 32 random bits with a file made in the same second is unlikely.
        for (int attempt = 0; attempt < 8; ++attempt) {
            target = path.parent_path() / (base + "-" + randomHex8());
            if (renameNoReplace(path, target)) return target;
        }
    } catch (const FileError& failure) {
        // The file vanished after the check above: treated as if it had never been there.
        if (failure.code() == ENOENT) return std::nullopt;
        throw;
    }
    throw FileError(FileError::Operation::write, EEXIST, target);
}

}  // namespace tarnwell
