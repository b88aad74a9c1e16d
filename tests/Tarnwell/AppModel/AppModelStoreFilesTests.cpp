/*
 * Checks that building a model clears away the temporary files left by interrupted saves. It
 * plants leftovers beside each stored file, under names made as mkstemp makes them, and builds a
 * model. The leftovers must be gone, while a stored file and an unrelated temporary file stay.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AppModelTestSupport.h"

namespace tarnwell::testing {
namespace {

// A temporary file as an interrupted save of `file` leaves it: mkstemp's name beside the file.
std::filesystem::path leaveInterruptedSave(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    std::string name = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    // mkstemp replaces the X's inside the string itself, so name holds the real path afterwards.
    const int fd = ::mkstemp(name.data());
    EXPECT_GE(fd, 0) << name;
    if (fd >= 0) {
        EXPECT_EQ(::write(fd, "{\"part", 6), 6);
        ::close(fd);
    }
    return name;
}

std::string contents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream all;
    all << file.rdbuf();
    return all.str();
}

TEST(AppModelStoreFilesTest, StartRemovesTheInterruptedSavesOfEveryStoredFile) {
    AppModelHarness harness;
    const auto& data = harness.directory.path();
    const std::vector<std::string> stored = {"settings.json",         "hidden.json",
                                             "main-window-frame.txt", "watches/watches.json",
                                             "watches/added.json",    "watches/finished.json"};
    std::vector<std::filesystem::path> leftovers;
    for (const auto& file : stored) {
        // Two for each file, so that removing just the first match isn't enough.
        leftovers.push_back(leaveInterruptedSave(data / file));
        leftovers.push_back(leaveInterruptedSave(data / file));
    }
    // A real stored file next to its leftovers, to show that it keeps its content.
    std::ofstream(data / "main-window-frame.txt") << "AdnQywADAAA=";
    // Not the temporary file of any stored file.
    std::ofstream(data / ".notes.json.Ab3xYz") << "other";

    // The cleanup happens while the model is built, so nothing is run on the executor before the
    // checks.
    harness.makeModel();

    for (const auto& leftover : leftovers) EXPECT_FALSE(std::filesystem::exists(leftover)) << leftover;
    EXPECT_EQ(contents(data / "main-window-frame.txt"), "AdnQywADAAA=");
    EXPECT_TRUE(std::filesystem::exists(data / ".notes.json.Ab3xYz"));
}

}  // namespace
}  // namespace tarnwell::testing
