/*
 * Checks command logs by reading the finished file back from disk. The written() helper creates a
 * log, feeds it chunks and returns the resulting bytes, which the limit, flood and symlink tests
 * compare with exact text. The remaining tests call createLogFile directly to pin down
 * replacement, permissions and failure.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TarnwellCore/Commands/CommandLogWriter.h"

namespace tarnwell {
namespace {

// The process id and test name keep directories of parallel runs apart. SetUp only picks the path;
// creating it is left to createLogFile or to the test.
class CommandLogWriterTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("logwriter-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string contents(const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream all;
        all << file.rdbuf();
        return all.str();
    }

    // The log after writing `chunks` with `limit`.
    std::string written(std::int64_t limit, const std::vector<std::string>& chunks) {
        auto path = dir_ / "w" / "c.log";
        {
            // The inner scope destroys the writer before the file is read, so the result is the
            // finished log.
            CommandLogWriter writer(createLogFile(path), limit);
            for (const auto& chunk : chunks) writer.write(chunk);
        }
        return contents(path);
    }

    std::filesystem::path dir_;
};

TEST_F(CommandLogWriterTest, KeepsOutputUpToTheLimitThenTheMarkerOnce) {
    struct Case {
        const char* name;
        std::int64_t limit;
        std::vector<std::string> chunks;
        std::string expected;
    };
    // The limit counts output bytes, not the marker. Ten of the twelve bytes in "abcdefghijkl" are
    // kept, and a line feed is added so the marker starts its own line. "123456789\n" is exactly
    // ten bytes and already ends a line, so none is added; only the following "x" brings the
    // marker.
    const Case cases[] = {
        {"under the limit", 100, {"ab", "", "cd\n"}, "abcd\n"},
        {"exactly the limit", 4, {"ab", "cd"}, "abcd"},
        {"cut inside a line", 10, {"abcdefghijkl", "more"}, "abcdefghij\n[output truncated]\n"},
        {"cut after a line feed", 10, {"123456789\n", "x"}, "123456789\n[output truncated]\n"},
        {"limit zero, nothing written", 0, {}, ""},
        {"limit zero", 0, {"x", "y"}, "[output truncated]\n"},
        {"negative limit", -5, {"x"}, "[output truncated]\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(written(c.limit, c.chunks), c.expected) << c.name;
}

TEST_F(CommandLogWriterTest, FloodStaysWithinLimitPlusMarker) {
    const std::string chunk(65536, 'y');
    std::vector<std::string> chunks(40, chunk);
    // The 40 chunks hold 2,621,440 bytes. Fifteen make 983,040, so the limit falls 16,960 bytes
    // into the sixteenth and that chunk must be split.
    const std::string log = written(1'000'000, chunks);
    EXPECT_EQ(log, std::string(1'000'000, 'y') + "\n[output truncated]\n");
}

TEST_F(CommandLogWriterTest, CreationReplacesThePreviousLogAndMakesDirectories) {
    auto path = dir_ / "deep" / "er" / "c.log";
    { CommandLogWriter(createLogFile(path), 100).write("old run\n"); }
    { CommandLogWriter writer(createLogFile(path), 100); }
    // The second writer wrote nothing, so an empty file shows that creation itself discarded the
    // old run.
    EXPECT_EQ(contents(path), "");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(CommandLogWriterTest, SymlinkAtTheLogPathIsReplacedNotFollowed) {
    auto target = dir_ / "target.txt";
    std::filesystem::create_directories(dir_ / "w");
    std::ofstream(target) << "precious";
    std::filesystem::create_symlink(target, dir_ / "w" / "c.log");
    // written() uses the same w/c.log path where the link was just placed.
    EXPECT_EQ(written(100, {"new"}), "new");
    EXPECT_EQ(contents(target), "precious");
}

TEST_F(CommandLogWriterTest, CreationFailureThrows) {
    std::filesystem::create_directories(dir_);
    // A regular file stands where the parent directory would have to be, so creation fails
    // whatever the user's permissions.
    std::ofstream(dir_ / "file") << "x";
    EXPECT_THROW(createLogFile(dir_ / "file" / "c.log"), std::system_error);
}

}  // namespace
}  // namespace tarnwell
