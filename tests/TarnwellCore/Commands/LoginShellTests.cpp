#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "TarnwellCore/Commands/LoginShell.h"
#include "TarnwellCore/Commands/ProcessCommandLauncher.h"

namespace tarnwell {
namespace {

using namespace std::chrono_literals;

TEST(LoginShell, ShellComesFromEnvironmentThenPasswordDatabaseThenBinSh) {
    using Env = std::map<std::string, std::string>;
    EXPECT_EQ(loginShell(Env{{"SHELL", "/usr/bin/fish"}}, "/bin/bash"), "/usr/bin/fish");
    EXPECT_EQ(loginShell(Env{{"SHELL", ""}}, "/bin/bash"), "/bin/bash");
    EXPECT_EQ(loginShell(Env{}, "/usr/bin/zsh"), "/usr/bin/zsh");
    EXPECT_EQ(loginShell(Env{}, std::nullopt), "/bin/sh");
    EXPECT_EQ(loginShell(Env{}, ""), "/bin/sh");
}

// The login shell field of the current user's entry as `getent` reads it, or "" when there is none.
std::string shellFieldFromGetent() {
    const std::string command = "getent passwd " + std::to_string(getuid()) + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return "";
    std::string line;
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, pipe.get())) line += buffer;
    if (line.ends_with('\n')) line.pop_back();
    const auto lastColon = line.rfind(':');
    return lastColon == std::string::npos ? "" : line.substr(lastColon + 1);
}

TEST(LoginShell, PasswordDatabaseNamesAnExistingShell) {
    const std::string recorded = shellFieldFromGetent();
    if (recorded.empty()) GTEST_SKIP() << "the password database records no shell for this user";
    const auto shell = userShellFromPasswordDatabase();
    ASSERT_TRUE(shell.has_value());
    EXPECT_EQ(*shell, recorded);
    EXPECT_EQ(access(shell->c_str(), X_OK), 0) << *shell << " is not an executable file";
}

// Bounds every wait on a shell, so one that hangs fails the test instead of holding it.
class Deadline {
  public:
    explicit Deadline(std::chrono::seconds limit)
        : watchdog_([this, limit](std::stop_token done) {
              std::mutex mutex;
              std::condition_variable_any wake;
              std::unique_lock lock(mutex);
              wake.wait_for(lock, done, limit, [] { return false; });
              if (!done.stop_requested()) expired_.request_stop();
          }) {}
    std::stop_token token() const { return expired_.get_token(); }

  private:
    std::stop_source expired_;
    std::jthread watchdog_;
};

// The shells of this machine that the start-up form is meant for. The test programs' HOME is a login home
// of their own whose profile and rc file say on standard error that they were read.
std::vector<std::string> installedShells() {
    std::vector<std::string> shells;
    for (const char* shell : {"/bin/bash", "/bin/sh", "/usr/bin/dash", "/usr/bin/zsh", "/usr/bin/mksh",
                              "/usr/bin/ksh", "/usr/bin/fish"}) {
        if (access(shell, X_OK) == 0) shells.push_back(shell);
    }
    return shells;
}

// The output up to its end, or up to `until` when given, without the lines of the test home's start-up
// files.
std::string commandOutput(LaunchedCommand& command, const std::stop_token& deadline,
                          const std::string& until = {}) {
    std::string all;
    while (until.empty() || all.find(until) == std::string::npos) {
        auto chunk = command.output()->pop(deadline);
        if (!chunk) break;
        all += *chunk;
    }
    std::string kept;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
        if (line != "profile: read" && line != "bashrc: read") kept += line + "\n";
    }
    return kept;
}

TEST(LoginShell, StartupFormLeavesOnlyTheCommandsOutputAndOneProcessGroup) {
    // The last step prints its own process group, which under job control would be one of its own.
    const std::string run = "echo out; echo err >&2; cut -d' ' -f5 /proc/self/stat";
    ProcessCommandLauncher launcher;
    for (const auto& shell : installedShells()) {
        SCOPED_TRACE(shell);
        Deadline deadline(30s);
        auto command = launcher.launch(loginShellRequest(shell, run, "/"));
        EXPECT_EQ(commandOutput(*command, deadline.token()),
                  "out\nerr\n" + std::to_string(command->pid()) + "\n");
        EXPECT_EQ(command->waitForExit(deadline.token()), (CommandExitStatus{0, false}));
    }
}

TEST(LoginShell, SigtermEndsTheShellOnceItRunsTheCommand) {
    ProcessCommandLauncher launcher;
    for (const auto& shell : installedShells()) {
        SCOPED_TRACE(shell);
        Deadline deadline(30s);
        // Short steps: a shell runs its trap between two commands, and SIGTERM could come before the
        // command after "ready" has started.
        const bool fish = shell.ends_with("fish");
        const std::string loop = fish ? "while true; sleep 0.05; end" : "while :; do sleep 0.05; done";
        auto command = launcher.launch(loginShellRequest(shell, "echo ready; " + loop, "/"));
        EXPECT_EQ(commandOutput(*command, deadline.token(), "ready\n"), "ready\n");
        launcher.signalGroup(command->pid(), SIGTERM);
        // zsh and fish take the default action; the others exit through their trap.
        const auto expected =
            shell.ends_with("zsh") || fish ? CommandExitStatus{SIGTERM, true} : CommandExitStatus{143, false};
        const auto exit = command->waitForExit(deadline.token());
        EXPECT_EQ(exit, expected);
        // A shell that went on leaves no endless loop behind.
        if (!exit) launcher.signalGroup(command->pid(), SIGKILL);
    }
}

TEST(LoginShell, ShellsOutsideTheListRunTheCommandAsGiven) {
    const auto directory =
        std::filesystem::temp_directory_path() / ("login-shell-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    ProcessCommandLauncher launcher;
    for (const char* name : {"bash5", "Bash"}) {
        SCOPED_TRACE(name);
        const auto link = directory / name;
        std::filesystem::create_symlink("/bin/bash", link);
        Deadline deadline(30s);
        // No TERM trap set for it, and job control left as the shell chooses.
        auto command = launcher.launch(loginShellRequest(link.string(), "trap; echo done", "/"));
        const std::string output = commandOutput(*command, deadline.token());
        EXPECT_TRUE(output.ends_with("done\n")) << output;
        EXPECT_EQ(output.find("TERM"), std::string::npos) << output;
        EXPECT_EQ(command->waitForExit(deadline.token()), (CommandExitStatus{0, false}));
    }
    std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace tarnwell
