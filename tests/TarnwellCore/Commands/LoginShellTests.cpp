#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TarnwellCore/Commands/LoginShell.h"

namespace tarnwell {
namespace {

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

TEST(LoginShell, PrefixDependsOnTheShellName) {
    struct Case {
        const char* shell;
        const char* script;
    };
    const Case cases[] = {
        {"/bin/zsh", "set +m; trap - TERM; npm run dev"},
        {"/opt/local/bin/bash", "set +m; trap 'exit 143' TERM; npm run dev"},
        {"sh", "set +m; trap 'exit 143' TERM; npm run dev"},
        {"/bin/dash", "set +m; trap 'exit 143' TERM; npm run dev"},
        {"/bin/ksh", "set +m; trap 'exit 143' TERM; npm run dev"},
        {"/bin/mksh", "set +m; trap 'exit 143' TERM; npm run dev"},
        {"/bin/yash", "set +m; trap 'exit 143' TERM; npm run dev"},
        {"/usr/bin/fish", "npm run dev"},
        {"/bin/Zsh", "npm run dev"},
        {"/bin/bash5", "npm run dev"},
    };
    for (const auto& c : cases) EXPECT_EQ(shellPrefixedScript("npm run dev", c.shell), c.script) << c.shell;
}

TEST(LoginShell, OnlyBashAndZshGetJobControlOffOnTheCommandLine) {
    struct Case {
        const char* shell;
        std::vector<std::string> arguments;
        bool discardsStartupErrors;
    };
    const Case cases[] = {
        {"/usr/bin/zsh", {"-l", "-i", "+m", "-c", "set +m; trap - TERM; make dev"}, false},
        {"/bin/bash", {"-l", "-i", "+m", "-c", "exec 2>&1\nset +m; trap 'exit 143' TERM; make dev"}, true},
        {"/bin/dash", {"-l", "-i", "-c", "set +m; trap 'exit 143' TERM; make dev"}, false},
        {"/usr/bin/fish", {"-l", "-i", "-c", "make dev"}, false},
    };
    for (const auto& c : cases) {
        const auto request = loginShellRequest(c.shell, "make dev", "/srv/app");
        EXPECT_EQ(request.executable, c.shell);
        EXPECT_EQ(request.arguments, c.arguments) << c.shell;
        EXPECT_EQ(request.discardsStartupErrors, c.discardsStartupErrors) << c.shell;
        EXPECT_EQ(request.workingDirectory, "/srv/app");
    }
}

}  // namespace
}  // namespace tarnwell
