/*
 * Checks the command that restarts the app after a given process has exited, first as a plain
 * argument list and then by running it. The fixture builds a bundle whose executable is a shell
 * script that writes the passed feed address to a marker file, so the marker's content shows both
 * that the app started and what reached its environment. Processes are spawned as children of the
 * test, which has to reap them itself.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <system_error>

#include "TarnwellCore/Update/Relauncher.h"
#include "UpdateTestSupport.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

int waitFor(pid_t pid) {
    int status = 0;
    // A signal can interrupt the wait, so EINTR starts it again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

TEST(RelauncherTests, ArgumentsWaitForTheProcessThenStartTheExecutableThroughTheOpener) {
    const fs::path app = "/home/u/My Apps/Tärnwell.app";
    const Relauncher plain("/usr/bin/env", {{"HOME", "/home/u"}});
    EXPECT_EQ(plain.arguments(app, 4242),
              (std::vector<std::string>{"-c", Relauncher::waitScript, "sh", "4242", "/usr/bin/env",
                                        "/home/u/My Apps/Tärnwell.app/Contents/MacOS/Tarnwell"}));

    // HOME was left out above, but these two variables are passed on, even with an empty value.
    // They come before the executable and in name order, whatever order they are given in: five
    // fixed arguments, two assignments and the path make eight.
    const Relauncher passing("/usr/bin/env",
                             {{"TARNWELL_UPDATE_FEED", "file:///feed.json"}, {"CFFIXED_USER_HOME", ""}});
    const auto arguments = passing.arguments(app, 7);
    ASSERT_EQ(arguments.size(), 8u);
    EXPECT_EQ(arguments[5], "CFFIXED_USER_HOME=");
    EXPECT_EQ(arguments[6], "TARNWELL_UPDATE_FEED=file:///feed.json");
    EXPECT_EQ(arguments[7], "/home/u/My Apps/Tärnwell.app/Contents/MacOS/Tarnwell");
}

class RelaunchRunTests : public ::testing::Test {
  protected:
    RelaunchRunTests() {
        testing::makeBundle(app, "id", "1", "1",
                            "#!/bin/sh\necho \"started $TARNWELL_UPDATE_FEED\" > \"$MARKER\"\n");
        ::setenv("MARKER", marker.c_str(), 1);
    }
    ~RelaunchRunTests() override { ::unsetenv("MARKER"); }

    // Runs the relaunch shell as a child of the test, so the test can reap it.
    pid_t relaunch(pid_t waitingFor) {
        const Relauncher relauncher("/usr/bin/env", {{"TARNWELL_UPDATE_FEED", "file:///f.json"}});
        return Relauncher::spawnDetachedProcess(Relauncher::shell, relauncher.arguments(app, waitingFor));
    }

    testing::TemporaryDirectory work;
    fs::path app = work / "Apps with blanks/Tärnwell.app";
    fs::path marker = work / "marker";
};

TEST_F(RelaunchRunTests, StartsAtOnceWhenTheProcessIsGone) {
    const pid_t gone = Relauncher::spawnDetachedProcess("/bin/true", {});
    // An exited child keeps its pid until it is reaped, so this must come before the relaunch for
    // the process to be really gone.
    waitFor(gone);
    const int status = waitFor(relaunch(gone));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(testing::readFile(marker), "started file:///f.json\n");
}

TEST_F(RelaunchRunTests, WaitsUntilTheRunningProcessHasExited) {
    const pid_t running = Relauncher::spawnDetachedProcess("/bin/sleep", {"60"});
    const pid_t shell = relaunch(running);
    int status = 0;
    // With WNOHANG, 0 means the shell is still running.
    EXPECT_EQ(::waitpid(shell, &status, WNOHANG), 0);
    EXPECT_FALSE(fs::exists(marker));
    ::kill(running, SIGKILL);
    // Reap the killed process first: as a zombie it would still hold the pid the shell is waiting
    // on.
    waitFor(running);
    waitFor(shell);
    EXPECT_EQ(testing::readFile(marker), "started file:///f.json\n");
}

TEST(RelauncherSpawnTests, AFailedSpawnReportsThePOSIXCode) {
    try {
        Relauncher::spawnDetached("/nonexistent/program", {"x"});
        FAIL();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> calls;
    // The third argument takes the place of the real spawning, so relaunch only records its call
    // and nothing is started.
    Relauncher recording("/usr/bin/env", {},
                         [&](const std::string& executable, const std::vector<std::string>& args) {
                             calls.emplace_back(executable, args);
                         });
    recording.relaunch("/a/Tarnwell.app", 9);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "/bin/sh");
    EXPECT_EQ(calls[0].second.back(), "/a/Tarnwell.app/Contents/MacOS/Tarnwell");
}

}  // namespace
}  // namespace tarnwell
