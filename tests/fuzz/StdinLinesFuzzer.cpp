// The helper's standard input: the lines delivered are exactly the input's line-feed separated lines,
// each cut to the line limit and then stripped of one trailing carriage return, with an unfinished last
// line delivered at the end of input, however the bytes are cut into reads. Checked twice: through the
// splitter with a small limit fed in pieces, and through the helper's own reader of standard input over a
// pipe.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellMCP/Runtime/DescriptorLineSource.h"
#include "TarnwellMCP/Runtime/LineSplitter.h"
#include "tests/fuzz/support/FuzzCheck.h"

using namespace tarnwell;

namespace {

std::vector<std::string> expectedLines(std::string_view input, std::size_t limit) {
    std::vector<std::string> lines;
    auto finish = [&](std::string_view line) {
        line = line.substr(0, limit);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
    };
    std::size_t start = 0;
    for (std::size_t feed = input.find('\n'); feed != std::string_view::npos;
         feed = input.find('\n', start)) {
        finish(input.substr(start, feed - start));
        start = feed + 1;
    }
    if (start < input.size()) finish(input.substr(start));
    return lines;
}

std::string describe(const std::vector<std::string>& lines) {
    std::string out = "[";
    for (const auto& line : lines) out += fuzz::quoted(line) + ",";
    return out + "]";
}

void checkSplitter(std::string_view input) {
    const std::size_t limit = 1 + fuzz::Choices(input).below(40);
    mcp::LineSplitter splitter(limit);
    std::vector<std::string> lines;
    for (std::string_view piece : fuzz::pieces(input, 17)) {
        for (auto& line : splitter.append(piece)) lines.push_back(std::move(line));
        FUZZ_CHECK(splitter.buffer().size() <= limit, "the splitter holds more than its limit");
    }
    if (auto last = splitter.flush()) lines.push_back(std::move(*last));
    const auto expected = expectedLines(input, limit);
    FUZZ_CHECK(lines == expected, "limit " + std::to_string(limit) + ": got " + describe(lines) +
                                      ", expected " + describe(expected));
}

void checkReader(std::string_view input) {
    // A pipe holds 64 KiB, enough for the whole input written before the reader starts.
    input = input.substr(0, 60000);
    int ends[2];
    FUZZ_CHECK(::pipe2(ends, O_CLOEXEC) == 0, "no pipe");
    for (std::string_view piece : fuzz::pieces(input, 4096)) {
        FUZZ_CHECK(::write(ends[1], piece.data(), piece.size()) == static_cast<ssize_t>(piece.size()),
                   "short write");
    }
    ::close(ends[1]);
    std::vector<std::string> lines;
    mcp::DescriptorLineSource source(ends[0]);
    while (auto line = source.next()) lines.push_back(std::move(*line));
    FUZZ_CHECK(!source.next(), "a line after the end of input");
    ::close(ends[0]);
    const auto expected = expectedLines(input, mcp::LineSplitter::defaultMaxLineLength);
    FUZZ_CHECK(lines == expected, "reader: got " + describe(lines) + ", expected " + describe(expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    checkSplitter(input);
    checkReader(input);
    return 0;
}
