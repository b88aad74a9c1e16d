/*
 * Runs the install script end to end in a throwaway home folder and judges it from outside, by
 * files, exit codes, pipes and /proc. The helper functions read a file, a PNG header or a desktop
 * entry, or find and await processes; one long test uses them step by step. Its steps share state:
 * the watch stored at the start is what the helper has to report, the app that the helper starts
 * is the one that must outlive a second install, and the stored file must outlive the uninstall.
 * Their order therefore matters. The process checks need Linux.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "TarnwellCore/JSON/JSONFileStore.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/Watch/WatchStoreState.h"
#include "tests/support/BuiltPrograms.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryDirectory.h"

// The user install: the script puts the bundle the test build made into a temporary home, the installed
// helper starts the installed app and talks to it, and uninstalling leaves only the user's data.
namespace tarnwell {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;

// Each name is used twice, as the folder in the icon theme and as the expected width and height of
// the image in it.
const std::vector<std::string> iconSizes = {"16x16", "24x24",   "32x32",   "48x48",
                                            "64x64", "128x128", "256x256", "512x512"};

// A file that can't be opened gives an empty string, so the callers' comparisons fail on it and no
// exception is thrown.
std::string contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream all;
    all << file.rdbuf();
    return all.str();
}

struct Finished {
    int status;
    std::string output;
    std::string error;
};

Finished run(const std::vector<std::string>& arguments,
             const std::map<std::string, std::string>& environment) {
    ChildProcess process(arguments, environment);
    // Closed before reading, so that a program which reads its input sees the end and doesn't wait
    // for more.
    process.closeInput();
    Finished result;
    result.output = process.readRestOfOutput();
    result.error = process.readError();
    result.status = process.wait();
    return result;
}

// Width and height from a PNG's header chunk.
std::optional<std::pair<int, int>> pngSize(const fs::path& path) {
    const std::string bytes = contents(path);
    // The signature takes bytes 0 to 7, the chunk length 8 to 11, the type 12 to 15, the width 16
    // to 19 and the height 20 to 23. The size test comes first, so the reads below stay inside the
    // string.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0) {
        return std::nullopt;
    }
    // Big-endian: 00 00 01 00 is 256. The cast matters from 0x80 on: where char is signed, 00 00
    // 00 80 would otherwise give -128 and not 128.
    auto number = [&](std::size_t at) {
        int value = 0;
        for (std::size_t i = at; i < at + 4; ++i) value = value * 256 + static_cast<unsigned char>(bytes[i]);
        return value;
    };
    return std::make_pair(number(16), number(20));
}

// The value of a key in the desktop entry's main group.
std::string desktopValue(const std::string& entry, const std::string& key) {
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);) {
        // The first match wins. Matching at the line's start keeps "Exec" from finding "TryExec=".
        // A missing key looks the same as an empty value.
        if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    }
    return "";
}

// The processes whose executable is `path`.
std::vector<pid_t> processesRunning(const fs::path& path) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Process folders in /proc are named by number; the other entries are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        // The link can't be read for some processes, such as those of other users or ones that
        // have just ended. The error code makes the loop pass over them where the other overload
        // would throw.
        const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
        if (!error && exe == path) found.push_back(std::stoi(name));
    }
    return found;
}

bool waitForProcessEnd(pid_t pid) {
    // The app is started by the helper and isn't a child of the test, so waitpid() can't wait for
    // it. A pidfd works for other processes too and becomes readable when the process ends.
    const int descriptor = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (descriptor < 0) return true;  // gone already
    pollfd ready{descriptor, POLLIN, 0};
    // poll() gives 0 when the minute is over and -1 on an error; both count as not ended.
    const bool ended = poll(&ready, 1, 60'000) == 1;
    close(descriptor);
    return ended;
}

TEST(Install, InstallsForTheUserRunsFromThereAndUninstallsCleanly) {
    const fs::path source = TARNWELL_SOURCE_DIR;
    const fs::path built = fs::path(TARNWELL_BINARY_DIR) / "Tarnwell.app";
    testing::TemporaryDirectory temporary("install");
    // A blank in the home folder's path, as user names sometimes have, must survive the desktop entry.
    const fs::path home = temporary.path() / "the home";
    const fs::path dataHome = home / "data";
    fs::create_directories(home);
    // HOME keeps the script away from the real home folder. The data folder isn't the default
    // .local/share, so the paths checked below hold just when XDG_DATA_HOME is followed. The
    // offscreen platform lets Qt run without a display.
    const std::map<std::string, std::string> environment = {
        {"HOME", home.string()}, {"XDG_DATA_HOME", dataHome.string()}, {"QT_QPA_PLATFORM", "offscreen"}};
    const std::string script = (source / "scripts/install").string();

    // The user's data from an earlier run: one watch, which the installed app must serve.
    Watch watch;
    watch.id = "w_1";
    watch.key = PRKey(Forge::github, "localhost", "acme/widgets", 1);
    watch.url = watch.key.webURL();
    watch.title = "Pull request 1";
    watch.state = WatchState::merged;
    const fs::path store = dataHome / "Tarnwell" / "watches" / "watches.json";
    // Saved before the first install, so that installing, running, reinstalling and uninstalling
    // all happen with user data in place.
    JSONFileStore<WatchStoreState>(store).save(WatchStoreState{{watch}, {}, 0, {}});

    const Finished installed = run({script, built.string()}, environment);
    ASSERT_EQ(installed.status, 0) << installed.error;

    const fs::path bundle = home / "Applications" / "Tarnwell.app";
    const fs::path app = bundle / "Contents/MacOS/Tarnwell";
    const fs::path helper = bundle / "Contents/MacOS/tarnwell-mcp";
    for (const char* part :
         {"Contents/Info.json", "Contents/_CodeSignature/manifest.json",
          "Contents/_CodeSignature/manifest.sig", "Contents/MacOS/Tarnwell", "Contents/MacOS/tarnwell-mcp"}) {
        // For the programs, size and permissions stand in for a full comparison; Info.json is also
        // compared byte by byte below. file_size throws if a file is missing, which fails the test
        // as well.
        EXPECT_EQ(fs::file_size(bundle / part), fs::file_size(built / part)) << part;
        EXPECT_EQ(fs::status(bundle / part).permissions(), fs::status(built / part).permissions()) << part;
    }
    EXPECT_EQ(contents(bundle / "Contents/Info.json"), contents(built / "Contents/Info.json"));
    EXPECT_NE(installed.output.find(helper.string()), std::string::npos) << installed.output;

    const fs::path desktopEntry = dataHome / "applications" / "tarnwell.desktop";
    const std::string entry = contents(desktopEntry);
    EXPECT_EQ(desktopValue(entry, "Name"), "Tarnwell");
    // In Exec a blank separates arguments, so the path through "the home" has to be quoted.
    // TryExec holds a single path and takes no quotes.
    EXPECT_EQ(desktopValue(entry, "Exec"), "\"" + app.string() + "\"");
    EXPECT_EQ(desktopValue(entry, "TryExec"), app.string());
    EXPECT_EQ(desktopValue(entry, "Icon"), "tarnwell");
    EXPECT_TRUE(desktopValue(entry, "Categories").starts_with("Development;")) << entry;
    const Finished validated = run({"/usr/bin/desktop-file-validate", desktopEntry.string()}, environment);
    EXPECT_EQ(validated.status, 0) << "desktop-file-utils is missing or the entry is invalid: "
                                   << validated.error;
    // Asks for silence too, since a remark from the validator may leave its exit status at 0.
    EXPECT_EQ(validated.output, "");

    const fs::path icons = dataHome / "icons" / "hicolor";
    for (const auto& size : iconSizes) {
        const auto dimensions = pngSize(icons / size / "apps/tarnwell.png");
        ASSERT_TRUE(dimensions.has_value()) << size;
        // Rebuilds the folder's name from the image: 24 by 24 pixels gives "24x24", so an icon in
        // the wrong folder is found.
        EXPECT_EQ(std::to_string(dimensions->first) + "x" + std::to_string(dimensions->second), size);
    }
    EXPECT_NE(contents(icons / "scalable/apps/tarnwell.svg").find("<svg"), std::string::npos);

    // The installed helper finds no app listening and starts the installed one next to it.
    {
        // The shell that runs the tests may have set the two removed variables; dropping them
        // keeps the helper's behaviour independent of it.
        ChildProcess agent({helper.string()},
                            {{"HOME", home.string()},
                             {"XDG_DATA_HOME", dataHome.string()},
                             {"QT_QPA_PLATFORM", "offscreen"},
                             {"TARNWELL_MCP_CONNECT_TIMEOUT", "60"}},
                            {.removed = {"TARNWELL_MCP_SOCKET", "TARNWELL_MCP_NO_LAUNCH"}});
        agent.writeLine(
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})");
        // A notification has no id and gets no answer, so the line read next is the reply to the
        // request with id 1.
        agent.writeLine(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
        ASSERT_TRUE(agent.readLine().has_value());
        agent.writeLine(
            R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_watches","arguments":{}}})");
        const auto reply = agent.readLine();
        ASSERT_TRUE(reply.has_value());
        // The tool's result is JSON text inside a JSON string, so its quotes arrive with
        // backslashes, which the raw literal matches as they are. Finding w_1 shows that the app
        // reads the data folder prepared above.
        EXPECT_NE(reply->find(R"(\"id\" : \"w_1\")"), std::string::npos) << *reply;
        agent.closeInput();
        EXPECT_EQ(agent.wait(), 0);
    }
    // The helper has ended by now, but the app it started must go on running, and just once. The
    // lookup has to come before the reinstall: when a running program's file is removed, Linux
    // adds " (deleted)" to its link in /proc, and the path would no longer match.
    const auto running = processesRunning(app);
    ASSERT_EQ(running.size(), 1u);
    const pid_t appPID = running.front();

    // What the desktop runs for a second start hands over to the running app and ends.
    EXPECT_EQ(run({app.string()}, environment).status, 0);
    // Installing again while the app runs replaces the bundle and leaves the running app alone.
    const Finished reinstalled = run({script, built.string()}, environment);
    EXPECT_EQ(reinstalled.status, 0) << reinstalled.error;
    EXPECT_EQ(fs::file_size(app), fs::file_size(built / "Contents/MacOS/Tarnwell"));
    // Signal 0 delivers nothing and just reports whether the process exists.
    EXPECT_EQ(kill(appPID, 0), 0);
    // A single entry means that replacing the bundle left no second folder beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(home / "Applications"), fs::directory_iterator()), 1);

    kill(appPID, SIGTERM);
    // The uninstall has to wait for this, as an app still running could write into the home folder
    // while it is being checked.
    ASSERT_TRUE(waitForProcessEnd(appPID));

    const Finished uninstalled = run({script, "--uninstall"}, environment);
    ASSERT_EQ(uninstalled.status, 0) << uninstalled.error;
    // Neither this folder nor the two below existed before the install, so the folders themselves
    // have to go, not just what was put in them.
    EXPECT_FALSE(fs::exists(home / "Applications"));
    EXPECT_FALSE(fs::exists(dataHome / "applications"));
    EXPECT_FALSE(fs::exists(dataHome / "icons"));
    // The user's data stays, and it is all that is left of the install.
    ASSERT_TRUE(fs::exists(store));
    EXPECT_NE(contents(store).find("w_1"), std::string::npos);
    for (const auto& item : fs::recursive_directory_iterator(home)) {
        const fs::path relative = fs::relative(item.path(), home);
        // "data" itself passes, "data/Tarnwell/watches/watches.json" passes by its prefix and
        // ".cache/x" by its first component; a leftover such as "data/icons" fails.
        const bool allowed = relative == "data" || relative.string().starts_with("data/Tarnwell") ||
                             relative.begin()->string().starts_with(".");  // caches the toolkit keeps
        EXPECT_TRUE(allowed) << relative;
    }
}

}  // namespace
}  // namespace tarnwell
