#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "TarnwellCore/Support/FileDescriptor.h"

namespace tarnwell {

// Writes a command's output into its log up to a byte limit, then a marker once. Used by one output pump
// only, so it needs no lock.
class CommandLogWriter {
  public:
    // Appended once, on its own line, when output is cut.
    static constexpr std::string_view truncationMarker = "[output truncated]\n";

    // A negative limit counts as 0.
    CommandLogWriter(FileDescriptor fd, std::int64_t limit);

    CommandLogWriter(const CommandLogWriter&) = delete;
    CommandLogWriter& operator=(const CommandLogWriter&) = delete;

    // Write errors are ignored: a full disk must not stall the command, whose pipe is drained regardless.
    void write(std::string_view chunk);

    std::int64_t written() const { return written_; }
    bool truncated() const { return truncated_; }

  private:
    void append(std::string_view piece);

    FileDescriptor fd_;
    std::int64_t limit_;
    std::int64_t written_ = 0;
    bool endsWithNewline_ = true;
    bool truncated_ = false;
};

// Creates the log at `path` empty, replacing the previous run's, with the missing directories above it;
// gives its descriptor, open for writing. The file is private to the user: command output can hold secrets.
// Throws std::system_error.
FileDescriptor createLogFile(const std::filesystem::path& path);

}  // namespace tarnwell
