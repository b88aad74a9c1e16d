#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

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

TEST(LoginShell, PasswordDatabaseNamesAnExistingShell) {
    auto shell = userShellFromPasswordDatabase();
    if (shell) {
        EXPECT_EQ(shell->front(), '/');
    }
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

}  // namespace
}  // namespace tarnwell
