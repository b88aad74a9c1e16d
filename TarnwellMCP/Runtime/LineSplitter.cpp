/*
 * Cuts chunks into lines, carrying an unfinished tail in `buffer_` from one `append` to the next
 * until a line feed or `flush` ends it.
 */
#include "TarnwellMCP/Runtime/LineSplitter.h"

#include <algorithm>

namespace tarnwell::mcp {

// A limit of 0 is raised to 1, as `keep` could otherwise store nothing.
LineSplitter::LineSplitter(std::size_t maxLineLength)
    : maxLineLength_(std::max<std::size_t>(1, maxLineLength)) {}

void LineSplitter::keep(std::string_view bytes) {
    if (buffer_.size() >= maxLineLength_) return;
    buffer_.append(bytes.substr(0, maxLineLength_ - buffer_.size()));
}

std::vector<std::string> LineSplitter::append(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t feed = bytes.find('\n', start);
        if (feed == std::string_view::npos) break;
        std::string_view segment = bytes.substr(start, feed - start);
        if (buffer_.empty()) {
            // The line began in this chunk, so it skips the buffer but is cut to the same limit.
            lines.push_back(finishLine(segment.substr(0, maxLineLength_)));
        } else {
            keep(segment);
            lines.push_back(finishLine(buffer_));
            buffer_.clear();
        }
        start = feed + 1;
    }
    keep(bytes.substr(start));
    return lines;
}

std::optional<std::string> LineSplitter::flush() {
    if (buffer_.empty()) return std::nullopt;
    std::string line = finishLine(buffer_);
    buffer_.clear();
    return line;
}

std::string LineSplitter::finishLine(std::string_view bytes) {
    // With "a\r\r" one carriage return stays.
    if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
    return std::string(bytes);
}

}  // namespace tarnwell::mcp
