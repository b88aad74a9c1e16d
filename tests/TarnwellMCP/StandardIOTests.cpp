#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TarnwellMCP/Runtime/DescriptorLineSource.h"
#include "TarnwellMCP/Runtime/LineSplitter.h"
#include "TarnwellMCP/Runtime/StandardIO.h"

namespace tarnwell::mcp {
namespace {

using Lines = std::vector<std::string>;

// Feeds `chunks` one read at a time, then ends the input.
Lines split(const std::vector<std::string>& chunks,
            std::size_t maxLineLength = LineSplitter::defaultMaxLineLength) {
    LineSplitter splitter(maxLineLength);
    Lines lines;
    for (const auto& chunk : chunks) {
        for (auto& line : splitter.append(chunk)) lines.push_back(std::move(line));
    }
    if (auto last = splitter.flush()) lines.push_back(*last);
    return lines;
}

TEST(LineSplitterTests, SplitsAtLineFeedsAndRemovesOneCarriageReturn) {
    struct Case {
        std::vector<std::string> chunks;
        Lines expected;
    };
    const std::vector<Case> cases = {
        {{"a\nb\n"}, {"a", "b"}},
        {{"a\r\n"}, {"a"}},
        {{"a\r\r\n"}, {"a\r"}},
        {{"a\rb\n"}, {"a\rb"}},
        {{"\n"}, {""}},
        {{"last\r"}, {"last"}},
        {{"par", "tial", " line\n", "next"}, {"partial line", "next"}},
        {{"a\r", "\n"}, {"a"}},
        {{""}, {}},
        {{}, {}},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(split(testCase.chunks), testCase.expected) << ::testing::PrintToString(testCase.chunks);
    }
}

TEST(LineSplitterTests, CutsOverlongLinesBeforeLookingAtTheCarriageReturn) {
    // A small limit shows the same rule as the 64 MiB default.
    EXPECT_EQ(split({"abcdefgh\nok\n"}, 4), (Lines{"abcd", "ok"}));
    EXPECT_EQ(split({"ab", "cdef", "gh", "\nok\n"}, 4), (Lines{"abcd", "ok"}));
    EXPECT_EQ(split({"abc\r\n"}, 4), (Lines{"abc"}));
    EXPECT_EQ(split({"abcd\r\n"}, 4), (Lines{"abcd"}));
    EXPECT_EQ(split({"abc\rX\n"}, 4), (Lines{"abc"}));  // the cut keeps "abc\r", then the CR goes
    EXPECT_EQ(split({"abcdefgh"}, 4), (Lines{"abcd"}));
    EXPECT_EQ(split({"x\n"}, 0), (Lines{"x"}));  // a limit below 1 counts as 1
}

TEST(LineSplitterTests, KeepsOnlyTheLimitOfAnOverlongLineInMemory) {
    LineSplitter splitter(8);
    EXPECT_TRUE(splitter.append(std::string(100, 'x')).empty());
    EXPECT_EQ(splitter.buffer().size(), 8u);
    EXPECT_TRUE(splitter.append(std::string(100, 'y')).empty());
    EXPECT_EQ(splitter.append("\n"), (Lines{std::string(8, 'x')}));
    EXPECT_TRUE(splitter.buffer().empty());
}

TEST(LineSplitterTests, DeliversTheFirst64MiBOfAnOverlongLine) {
    const std::size_t limit = LineSplitter::defaultMaxLineLength;
    std::string line(limit + 10, 'z');
    line[limit - 1] = 'L';
    line += "\nnext\n";
    Lines lines = split({line.substr(0, 1000), line.substr(1000)});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), limit);
    EXPECT_EQ(lines[0].back(), 'L');
    EXPECT_EQ(lines[1], "next");
}

class StandardIOTests : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC), 0); }
    void TearDown() override {
        closeWriteEnd();
        ::close(pipe_[0]);
    }
    void writeInput(const std::string& bytes) { StandardIO::write(bytes, pipe_[1]); }
    void closeWriteEnd() {
        if (pipe_[1] >= 0) ::close(pipe_[1]);
        pipe_[1] = -1;
    }
    Lines readAll(DescriptorLineSource& source) {
        Lines all;
        while (auto line = source.next()) all.push_back(*line);
        return all;
    }

    int pipe_[2] = {-1, -1};
};

// Standard input as the helper reads it: lines that span reads, a carriage return before the line feed,
// an empty line, and the unfinished last line once the input ends.
TEST_F(StandardIOTests, LineSourceDeliversLinesAcrossReadsAndEndsWithTheInput) {
    DescriptorLineSource source(pipe_[0]);
    writeInput("{\"a\":1}\r\n{\"b\"");
    EXPECT_EQ(source.next(), std::optional<std::string>("{\"a\":1}"));
    writeInput(":2}\n\ntail");
    closeWriteEnd();
    EXPECT_EQ(readAll(source), (Lines{"{\"b\":2}", "", "tail"}));
}

TEST_F(StandardIOTests, EmptyInputEndsTheLinesAtOnce) {
    DescriptorLineSource source(pipe_[0]);
    closeWriteEnd();
    EXPECT_TRUE(readAll(source).empty());
}

// The source that the server's threads read in turn: what one thread's read left over is the next one's,
// lines may span reads, the unfinished last line comes at the end, and input handed over in non-blocking
// mode is waited for rather than ended.
TEST_F(StandardIOTests, LineSourceKeepsItsRestForWhicheverThreadReadsNext) {
    ASSERT_EQ(::fcntl(pipe_[0], F_SETFL, ::fcntl(pipe_[0], F_GETFL) | O_NONBLOCK), 0);
    DescriptorLineSource source(pipe_[0]);
    writeInput("one\ntwo\r\nth");
    EXPECT_EQ(source.next(), std::optional<std::string>("one"));
    std::optional<std::string> second;
    std::thread([&] { second = source.next(); }).join();
    EXPECT_EQ(second, std::optional<std::string>("two"));
    std::optional<std::string> third;
    std::thread reader([&] { third = source.next(); });
    writeInput("ree\nlast");
    reader.join();
    EXPECT_EQ(third, std::optional<std::string>("three"));
    closeWriteEnd();
    EXPECT_EQ(source.next(), std::optional<std::string>("last"));
    EXPECT_EQ(source.next(), std::nullopt);
    EXPECT_EQ(source.next(), std::nullopt);
}

}  // namespace
}  // namespace tarnwell::mcp
