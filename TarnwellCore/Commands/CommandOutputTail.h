#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tarnwell {

// At most this many bytes from the end of a log are read for its tail, however large the log is.
inline constexpr std::int64_t commandOutputTailWindow = 65536;

// The last `lines` lines of the log at `path`, cleaned of terminal control sequences and joined by line
// feeds without a trailing one. "" when `lines` is not positive or the log cannot be read. A window that
// starts inside the log begins at its first full line, or, when it holds no line feed, at its first whole
// character.
std::string commandOutputTail(const std::filesystem::path& path, std::int64_t lines);

}  // namespace tarnwell
