// The built app refuses a data folder that another user could change under it, before it reads or writes
// anything there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/BuiltPrograms.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryDirectory.h"

namespace tarnwell::e2e {
namespace {

using namespace std::chrono_literals;

TEST(AppDataFolder, ADataHomeThatAnotherUserOwnsIsRefusedBeforeAnythingIsWritten) {
    if (!std::filesystem::exists(testing::appExecutable())) GTEST_SKIP() << "the app is not built";
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    testing::TemporaryDirectory home;
    const std::filesystem::path dataHome = home.path() / "data";
    std::filesystem::create_directories(dataHome);
    // Another user's folder that this user may write into, as a shared or careless XDG_DATA_HOME is.
    ASSERT_EQ(::chown(dataHome.c_str(), 4242, 4242), 0);
    ASSERT_EQ(::chmod(dataHome.c_str(), 0777), 0);

    testing::ChildProcess app({testing::appExecutable().string()},
                              {{"HOME", home.path().string()},
                               {"XDG_DATA_HOME", dataHome.string()},
                               {"XDG_RUNTIME_DIR", home.path().string()},
                               {"PATH", "/nonexistent"},
                               {"QT_QPA_PLATFORM", "offscreen"}},
                              {.onlyGivenEnvironment = true, .input = testing::ChildStream::null});
    const auto status = app.waitStatus(60s);
    ASSERT_TRUE(status) << "the app went on running over another user's folder";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
    EXPECT_NE(app.readError().find("belongs to another user"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dataHome / "Tarnwell")) << "the app made its folder there";
}

}  // namespace
}  // namespace tarnwell::e2e
