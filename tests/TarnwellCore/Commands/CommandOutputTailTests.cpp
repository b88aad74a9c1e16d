/*
 * Checks the text shown for the end of a command log: how many lines come back, how terminal
 * output is cleaned and how broken UTF-8 appears. Each case writes raw bytes through log() and
 * compares the returned tail. The window tests use sizes around 65,536 bytes, where reading stops
 * covering the whole file and the start may fall inside a line or a character.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TarnwellCore/Commands/CommandOutputTail.h"

namespace tarnwell {
namespace {

class CommandOutputTailTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("tail-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        // log() opens its file directly, and an ofstream does not create missing directories.
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path log(const std::string& bytes) {
        auto path = dir_ / "cmd.log";
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the path is returned.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(CommandOutputTailTest, LastLinesOfSmallLogs) {
    struct Case {
        const char* name;
        std::string bytes;
        std::int64_t lines;
        std::string expected;
    };
    // The final line feed ends a line rather than starting an empty one, and is not returned. In
    // the "cleaned" case the colour codes vanish and "100%" replaces the "10%" before the carriage
    // return. The invalid bytes are split into two literals because "\xffb" would be read as one
    // hex escape.
    const Case cases[] = {
        {"one of two", "a\nb\n", 1, "b"},
        {"more than there are", "a\nb\n", 5, "a\nb"},
        {"no final line feed", "a\nlast line", 1, "last line"},
        {"zero lines", "a\n", 0, ""},
        {"negative lines", "a\n", -3, ""},
        {"empty log", "", 3, ""},
        {"empty lines kept inside", "a\n\nb\n", 3, "a\n\nb"},
        {"cleaned", "\x1b[32mok\x1b[0m\n10%\r100%\r\n", 5, "ok\n100%"},
        {"invalid UTF-8",
         "a\xff"
         "b\n",
         1, "a\uFFFDb"},
    };
    for (const auto& c : cases) EXPECT_EQ(commandOutputTail(log(c.bytes), c.lines), c.expected) << c.name;
}

TEST_F(CommandOutputTailTest, MissingLogGivesNothing) {
    EXPECT_EQ(commandOutputTail(dir_ / "none.log", 10), "");
}

TEST_F(CommandOutputTailTest, WindowBoundary) {
    // 65,536 bytes are read whole: the first line survives.
    std::string exact = "first\n" + std::string(65536 - 6 - 1, 'x') + "\n";
    ASSERT_EQ(exact.size(), 65536u);
    // 65,529 is the window less the six bytes of "first\n" and the final line feed.
    EXPECT_EQ(commandOutputTail(log(exact), 2), "first\n" + std::string(65529, 'x'));

    // One byte more: the window starts at "irst", a partial line, which is dropped.
    std::string over = "first\n" + std::string(65536 - 6, 'x') + "\n";
    ASSERT_EQ(over.size(), 65537u);
    // Two lines are asked for, but only one complete line lies within the window.
    EXPECT_EQ(commandOutputTail(log(over), 2), std::string(65530, 'x'));
}

TEST_F(CommandOutputTailTest, WindowWithoutLineFeedStartsAtACharacter) {
    // "é" is two bytes; the window starts on its second byte, which is dropped rather than shown as U+FFFD.
    std::string bytes = "\nabé" + std::string(65535, 'z');
    // One line feed, "ab" and the two bytes of "é" make five, plus 65,535 gives 65,540. The window
    // therefore starts at offset 4, past the only line feed.
    ASSERT_EQ(bytes.size(), 65536u + 4);
    EXPECT_EQ(commandOutputTail(log(bytes), 1), std::string(65535, 'z'));
}

TEST_F(CommandOutputTailTest, CutUTF8AtTheEndBecomesAReplacement) {
    // The two bytes begin a three-byte character; together they give one U+FFFD, not two.
    EXPECT_EQ(commandOutputTail(log("ok\nhalf \xe2\x9c"), 1), "half \uFFFD");
}

}  // namespace
}  // namespace tarnwell
