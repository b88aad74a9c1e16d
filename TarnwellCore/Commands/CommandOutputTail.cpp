/*
 * Turns the end of a log into a short, clean text. Seeking to the end gives the size, from which
 * at most one window back becomes the starting offset. What is read from there loses its partial
 * start, is decoded and cleaned, and is then split into lines, the last of which are joined. Each
 * failure along the way gives an empty string.
 */
#include "TarnwellCore/Commands/CommandOutputTail.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "TarnwellCore/Commands/TerminalText.h"
#include "TarnwellCore/Support/FileDescriptor.h"
#include "TarnwellCore/Support/Text.h"

namespace tarnwell {

namespace {

// The bytes from the current offset to the end of the file; nullopt when a read fails.
std::optional<std::string> readToEnd(int fd) {
    std::string bytes;
    char buffer[16384];
    while (true) {
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace

std::string commandOutputTail(const std::filesystem::path& path, std::int64_t lines) {
    if (lines <= 0) return "";
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return "";
    const off_t size = lseek(file.get(), 0, SEEK_END);
    if (size < 0) return "";
    const off_t start = size > commandOutputTailWindow ? size - commandOutputTailWindow : 0;
    if (lseek(file.get(), start, SEEK_SET) < 0) return "";
    auto read = readToEnd(file.get());
    if (!read || read->empty()) return "";

    std::string_view bytes = *read;
    if (size > commandOutputTailWindow) {
        if (auto newline = bytes.find('\n'); newline != std::string_view::npos) {
            bytes.remove_prefix(newline + 1);
        } else {
            // UTF-8 continuation bytes have the form 10xxxxxx. A window that opens after the first
            // byte of E2 82 AC drops 82 and AC and begins at the next character.
            while (!bytes.empty() && (static_cast<unsigned char>(bytes.front()) & 0xC0) == 0x80) {
                bytes.remove_prefix(1);
            }
        }
    }

    // The views in `pieces` point into this string, so it must outlive them unchanged.
    const std::string cleaned = TerminalText::clean(text::decodeUTF8Lossy(bytes));
    std::vector<std::string_view> pieces;
    std::string_view rest = cleaned;
    while (true) {
        auto newline = rest.find('\n');
        pieces.push_back(rest.substr(0, newline));
        if (newline == std::string_view::npos) break;
        rest.remove_prefix(newline + 1);
    }
    // A closing line feed leaves an empty last piece: "a\nb\n" splits into "a", "b" and "", which
    // would otherwise count as a line. The loop pushes at least one piece, so back() is valid even
    // for empty text.
    if (pieces.back().empty()) pieces.pop_back();

    const std::size_t keep = std::min<std::size_t>(pieces.size(), static_cast<std::size_t>(lines));
    std::string result;
    for (std::size_t i = pieces.size() - keep; i < pieces.size(); ++i) {
        if (i != pieces.size() - keep) result.push_back('\n');
        result.append(pieces[i]);
    }
    return result;
}

}  // namespace tarnwell
