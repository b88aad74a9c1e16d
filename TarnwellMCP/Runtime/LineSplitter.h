#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell::mcp {

// Cuts a byte stream into lines at line feeds. One line is held at most `maxLineLength` bytes long: the
// bytes of an over-long line beyond that are dropped as they arrive, up to its line feed, so a peer that
// never sends one cannot make the helper hold more.
class LineSplitter {
  public:
    static constexpr std::size_t defaultMaxLineLength = 64 * 1024 * 1024;

    explicit LineSplitter(std::size_t maxLineLength = defaultMaxLineLength);

    // The lines that `bytes` finishes, in order; the unfinished rest is kept.
    std::vector<std::string> append(std::string_view bytes);

    // The unfinished line at the end of input, if any bytes of it arrived.
    std::optional<std::string> flush();

    // A copy of `bytes` without one trailing carriage return.
    static std::string finishLine(std::string_view bytes);

    std::size_t maxLineLength() const { return maxLineLength_; }
    const std::string& buffer() const { return buffer_; }

  private:
    void keep(std::string_view bytes);

    std::size_t maxLineLength_;
    std::string buffer_;
};

}  // namespace tarnwell::mcp
