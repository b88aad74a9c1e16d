/*
 * Checks how the helper finds the Tarnwell app and starts it. A helper inside a bundle leads
 * straight to that bundle's executable, while one outside leads to a search by bundle identifier.
 * launch returns nothing on success and a text on failure, which the tests compare whole. Bundles
 * are laid out in temporary directories with a shell script as the executable, and in the last
 * test that script reports through a FIFO what it was given.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "TarnwellCore/Model/Tarnwell.h"
#include "TarnwellMCP/Startup/AppLauncher.h"
#include "tests/TarnwellCore/IPC/IPCTestSupport.h"

namespace tarnwell::mcp {
namespace {

namespace fs = std::filesystem;
using tarnwell::testing::TemporaryDirectory;

// The match goes by whole path components and by case: "Contents", "MacOS" and the file name must
// follow a directory that has a name before ".app". For nested bundles the innermost one is
// returned, since only the end of the path decides.
TEST(AppLauncherTests, BundlePathOfTheHelper) {
    const std::map<std::string, std::optional<std::string>> cases = {
        {"/Applications/Tarnwell.app/Contents/MacOS/tarnwell-mcp", "/Applications/Tarnwell.app"},
        {"/usr/local/bin/tarnwell-mcp", std::nullopt},
        {"/.app/Contents/MacOS/tarnwell-mcp", std::nullopt},
        {"/A.APP/Contents/MacOS/tarnwell-mcp", std::nullopt},
        {"/A.app/contents/MacOS/tarnwell-mcp", std::nullopt},
        {"/A.app/Contents/macos/tarnwell-mcp", std::nullopt},
        {"", std::nullopt},
        {"A.app/Contents/MacOS/x", std::nullopt},  // four pieces only
        {"/B.app/Contents/MacOS/tarnwell-mcp", "/B.app"},
        {"/Apps/Outer.app/Contents/Helpers/Tarnwell.app/Contents/MacOS/tarnwell-mcp",
         "/Apps/Outer.app/Contents/Helpers/Tarnwell.app"},
        {"/home/me/opt/Tarnwell.app/Contents/MacOS/tarnwell-mcp", "/home/me/opt/Tarnwell.app"},
    };
    for (const auto& [path, bundle] : cases) EXPECT_EQ(AppLauncher::appBundlePath(path), bundle) << path;
}

// CLAUDECODE is matched as a whole name, so CLAUDECODEX stays, and TARNWELL_OTHER shows that not
// everything starting with TARNWELL_ goes. The value plays no part: a setting of "0" is dropped
// too.
TEST(AppLauncherTests, AppEnvironmentLeavesOutTheAgentsSettings) {
    Environment environment = {{"HOME", "/h"},
                               {"PATH", "/bin"},
                               {"TARNWELL_MCP_SOCKET", "/s"},
                               {"TARNWELL_MCP_NO_LAUNCH", "0"},
                               {"CLAUDECODE", "1"},
                               {"CLAUDE_CODE_ENTRYPOINT", "cli"},
                               {"CLAUDE_CODE_USE_VERTEX", "1"},
                               {"CLAUDECODEX", "kept"},
                               {"TARNWELL_OTHER", "kept"}};
    EXPECT_EQ(
        AppLauncher::launchEnvironment(environment),
        (Environment{{"HOME", "/h"}, {"PATH", "/bin"}, {"CLAUDECODEX", "kept"}, {"TARNWELL_OTHER", "kept"}}));
}

// Lays out `<directory>/Tarnwell.app` with an Info.json naming `identifier` and an executable `Tarnwell`.
std::string makeBundle(const std::string& directory, std::optional<std::string> identifier,
                       const std::string& script = "#!/bin/sh\n") {
    std::string bundle = directory + "/Tarnwell.app";
    fs::create_directories(bundle + "/Contents/MacOS");
    // Without an identifier no Info.json is written at all, which differs from a file that names
    // another bundle.
    if (identifier) {
        std::ofstream(bundle + "/Contents/Info.json")
            << R"({"CFBundleIdentifier": ")" << *identifier << R"(", "CFBundleVersion": "1"})";
    }
    std::string executable = bundle + "/Contents/MacOS/Tarnwell";
    // The temporary stream closes the file at the end of this statement. That matters because
    // running a file still open for writing can fail with ETXTBSY.
    std::ofstream(executable) << script;
    ::chmod(executable.c_str(), 0755);
    return bundle;
}

TEST(AppLauncherTests, FindsTheAppByIdentifier) {
    TemporaryDirectory directory;
    const std::string home = directory.file("home");
    const std::string id(Tarnwell::bundleIdentifier);
    // PATH also holds a relative entry and, after the last colon, an empty one; the search must
    // pass over both.
    Environment environment = {{"HOME", home}, {"PATH", directory.file("bin") + ":relative:"}};
    EXPECT_EQ(AppLauncher::findApp(environment, id), std::nullopt);

    // A bundle for another platform, or without Info.json, does not count.
    makeBundle(home + "/Applications", "dev.tarnwell.Tarnwell.linux-other");
    makeBundle(home + "/.local/opt", std::nullopt);
    EXPECT_EQ(AppLauncher::findApp(environment, id), std::nullopt);

    // Through PATH: a link into a matching bundle elsewhere.
    std::string elsewhere = makeBundle(directory.file("elsewhere"), id);
    fs::create_directories(directory.file("bin"));
    fs::create_symlink(elsewhere + "/Contents/MacOS/Tarnwell", directory.file("bin") + "/Tarnwell");
    // The link lies outside any bundle, so it has to be resolved before the bundle around it can
    // be checked. The result is the target's path, not the link's.
    EXPECT_EQ(AppLauncher::findApp(environment, id), elsewhere + "/Contents/MacOS/Tarnwell");

    // The search directories come before PATH.
    fs::remove_all(home + "/.local/opt");
    // The link on PATH is still there, so both bundles match and the result shows which place is
    // searched first.
    std::string local = makeBundle(home + "/.local/opt", id);
    EXPECT_EQ(AppLauncher::findApp(environment, id), local + "/Contents/MacOS/Tarnwell");
}

TEST(AppLauncherTests, FailureTexts) {
    TemporaryDirectory directory;
    const std::string home = directory.file("home");
    Environment environment = {{"HOME", home}, {"PATH", directory.file("bin")}};

    // This helper is in no bundle, so the search by identifier runs and the text lists every place
    // tried. /opt is the machine's own, so the test counts on no matching bundle there.
    EXPECT_EQ(AppLauncher::launch("/usr/local/bin/tarnwell-mcp", environment),
              "start -b " + std::string(Tarnwell::bundleIdentifier) +
                  " failed: no Tarnwell.app with this bundle " + "identifier in " + home + "/Applications, " +
                  home + "/.local/opt or /opt, and no Tarnwell on PATH inside one");

    // Here the path does name a bundle, so its executable is started directly, and the system's
    // own error text comes back although the start happens in another process.
    const std::string missing = directory.file("Gone.app") + "/Contents/MacOS/tarnwell-mcp";
    EXPECT_EQ(
        AppLauncher::launch(missing, environment),
        "start " + directory.file("Gone.app") + "/Contents/MacOS/Tarnwell failed: No such file or directory");

    // The bundle has no Info.json, yet the failure is about permission: the bundle around the
    // helper is not checked for its identifier. With no execute bit set at all, even root is
    // refused.
    std::string bundle = makeBundle(directory.file("plain"), std::nullopt);
    ::chmod((bundle + "/Contents/MacOS/Tarnwell").c_str(), 0644);
    EXPECT_EQ(AppLauncher::launch(bundle + "/Contents/MacOS/tarnwell-mcp", environment),
              "start " + bundle + "/Contents/MacOS/Tarnwell failed: Permission denied");
}

TEST(AppLauncherTests, StartsTheBundlesAppDetachedWithACleanEnvironment) {
    TemporaryDirectory directory;
    const std::string home = directory.file("home");
    // The app is expected to run with HOME as its working directory, so the directory has to exist
    // before the launch.
    fs::create_directories(home);
    const std::string report = directory.file("report");
    ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);

    // A descriptor the helper holds without close-on-exec must not reach the app.
    int leaky[2];
    ASSERT_EQ(::pipe(leaky), 0);

    // The stand-in app reports what it got, then ends.
    std::string script =
        "#!/bin/sh\n"
        "out=$(readlink /proc/$$/fd/1)\n"
        "if [ -e /proc/$$/fd/" +
        std::to_string(leaky[1]) +
        " ]; then leaked=yes; else leaked=no; fi\n"
        "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
        "{ echo \"ppid=$PPID\"; echo \"sid=$sid\"; echo \"cwd=$(pwd)\"; echo \"out=$out\";\n"
        "  echo \"leaked=$leaked\"; env | grep -E '^(TARNWELL_MCP_|CLAUDE|KEEP)' | sort; } > " +
        report + "\n";
    // The script looks itself up under /proc/$$, which keeps naming the script's own process
    // inside $(...). It reads where its standard output leads before redirecting the report. Field
    // 6 of stat is the session id; cut counts it rightly because the process name "Tarnwell" has
    // no space.
    std::string bundle = makeBundle(directory.file("apps"), std::nullopt, script);
    Environment environment = {{"HOME", home},      {"PATH", "/usr/bin:/bin"},
                               {"KEEP", "yes"},     {"TARNWELL_MCP_SOCKET", "/s"},
                               {"CLAUDECODE", "1"}, {"CLAUDE_CODE_ENTRYPOINT", "cli"}};

    // Opened before the launch: a non-blocking open for reading succeeds with no writer, and the
    // script's open for writing would otherwise block until a reader came. Close-on-exec keeps
    // this descriptor out of the app.
    int reader = ::open(report.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(AppLauncher::launch(bundle + "/Contents/MacOS/tarnwell-mcp", environment), std::nullopt);
    // The intermediate child is reaped and the app is someone else's child.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    std::string received;
    for (;;) {
        // poll() waits until the script writes or closes its end. A read of 0 bytes then means
        // that the last writer has gone and the report is complete.
        pollfd readable{reader, POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, 30000), 1) << "the stand-in app never reported";
        char chunk[4096];
        ssize_t count = ::read(reader, chunk, sizeof chunk);
        if (count <= 0) break;
        received.append(chunk, static_cast<std::size_t>(count));
    }
    ::close(reader);
    ::close(leaky[0]);
    ::close(leaky[1]);

    // The line feed belongs to the search text, or process 12 would also be found in "ppid=123".
    // Neither the parent nor the session may be the test's own, which is what makes the app
    // detached.
    EXPECT_EQ(received.find("ppid=" + std::to_string(::getpid()) + "\n"), std::string::npos) << received;
    EXPECT_EQ(received.find("sid=" + std::to_string(::getsid(0)) + "\n"), std::string::npos) << received;
    EXPECT_NE(received.find("cwd=" + home + "\n"), std::string::npos) << received;
    EXPECT_NE(received.find("out=/dev/null\n"), std::string::npos) << received;
    EXPECT_NE(received.find("leaked=no\n"), std::string::npos) << received;
    EXPECT_TRUE(received.ends_with("KEEP=yes\n")) << received;  // and nothing of the agent's
}

}  // namespace
}  // namespace tarnwell::mcp
