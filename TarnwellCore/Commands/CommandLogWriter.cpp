/*
 * Caps a command's output at a byte limit and creates the file it goes to. The descriptor from
 * createLogFile passes into the writer, which owns it from then on. Each write compares its chunk
 * with what is left of the limit and hands pieces to append, whose byte count and newline flag
 * decide the next call.
 */
#include "TarnwellCore/Commands/CommandLogWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace tarnwell {

CommandLogWriter::CommandLogWriter(FileDescriptor fd, std::int64_t limit)
    : fd_(std::move(fd)), limit_(std::max<std::int64_t>(limit, 0)) {}

void CommandLogWriter::write(std::string_view chunk) {
    if (truncated_ || chunk.empty()) return;
    const std::int64_t remaining = limit_ - written_;
    // Filling the limit exactly is no cut: with limit 10 and 6 bytes written, 4 more pass whole,
    // and the marker comes with the next non-empty chunk.
    if (static_cast<std::int64_t>(chunk.size()) <= remaining) {
        append(chunk);
        return;
    }
    append(chunk.substr(0, static_cast<std::size_t>(remaining)));
    if (!endsWithNewline_) append("\n");
    append(truncationMarker);
    truncated_ = true;
}

void CommandLogWriter::append(std::string_view piece) {
    if (piece.empty()) return;
    std::string_view rest = piece;
    while (!rest.empty()) {
        ssize_t count = ::write(fd_.get(), rest.data(), rest.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(count));
    }
    written_ += static_cast<std::int64_t>(piece.size());
    endsWithNewline_ = piece.back() == '\n';
}

FileDescriptor createLogFile(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::error_code removeError;
    std::filesystem::remove(path, removeError);
    // A file that was not there sets no error, so a first run passes.
    if (removeError) throw std::system_error(removeError);
    // O_EXCL and O_NOFOLLOW: whatever appears at the path after the removal is not written through.
    FileDescriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) throw std::system_error(errno, std::generic_category());
    return fd;
}

}  // namespace tarnwell
