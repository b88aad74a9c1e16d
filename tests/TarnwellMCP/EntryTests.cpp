/*
 * Checks the helper's startup rules at two levels: HelperEntry's functions are called in process
 * with a hand-made Environment, and the built helper is run as a child process whose output, error
 * text and exit status are compared. The child runs point at a socket in a fresh temporary
 * directory or at an empty path, so a Tarnwell app already running on the machine can't answer
 * them. In these runs status 0 means help was printed, 1 that no connection was made, and 2 a
 * usage error.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "TarnwellCore/IPC/IPCPaths.h"
#include "TarnwellMCP/Startup/HelperEntry.h"
#include "TarnwellMCP/WaitEvents/WaitEventsOptions.h"
#include "tests/TarnwellCore/IPC/IPCTestSupport.h"
#include "tests/support/BuiltPrograms.h"
#include "tests/support/ChildProcess.h"

namespace tarnwell::mcp {
namespace {

using namespace std::chrono_literals;
using tarnwell::testing::ChildProcess;
using tarnwell::testing::helperExecutable;
using tarnwell::testing::TemporaryDirectory;

TEST(EntryTests, ReadsItsSettingsFromTheEnvironment) {
    // A value counts only if the whole text is a finite number of zero or more; otherwise the 15 s
    // default applies, as for " 1" or "1,5". Accepted values lose fractions of a millisecond, so
    // 0.0009 s (0.9 ms) becomes 0 ms, and are capped at one day, so 90000 becomes 86400 s.
    // Hexadecimal and exponent forms parse, and "-0" is zero rather than negative.
    const std::vector<std::pair<std::optional<std::string>, std::chrono::milliseconds>> timeouts = {
        {std::nullopt, 15s}, {"2.5", 2500ms},   {"0.0009", 0ms}, {"1e1", 10s}, {"0x10", 16s},
        {"-0", 0ms},         {"90000", 86400s}, {"inf", 15s},    {"nan", 15s}, {"-1", 15s},
        {"x", 15s},          {" 1", 15s},       {"1 ", 15s},     {"", 15s},    {"1,5", 15s},
    };
    for (const auto& [value, expected] : timeouts) {
        Environment environment;
        if (value) environment["TARNWELL_MCP_CONNECT_TIMEOUT"] = *value;
        EXPECT_EQ(HelperEntry::connectTimeout(environment), expected) << value.value_or("(absent)");
    }

    EXPECT_FALSE(HelperEntry::launchAllowed({{"TARNWELL_MCP_NO_LAUNCH", "1"}}));
    // The variable is compared as exact text: "true" or a "1" with a space beside it leaves
    // launching on.
    for (std::string value : {"true", " 1", "1 ", "", "0"}) {
        EXPECT_TRUE(HelperEntry::launchAllowed({{"TARNWELL_MCP_NO_LAUNCH", value}})) << value;
    }
    EXPECT_TRUE(HelperEntry::launchAllowed({}));

    // A variable that is set but empty still wins over XDG_DATA_HOME. The empty path is passed on
    // and refused later, as the last child run below shows.
    EXPECT_EQ(HelperEntry::socketPath({{"TARNWELL_MCP_SOCKET", ""}, {"XDG_DATA_HOME", "/x"}}), "");
    EXPECT_EQ(HelperEntry::socketPath({{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}),
              "/data/Tarnwell/tarnwell.sock");
    EXPECT_EQ(HelperEntry::socketPath({{"HOME", "/home/u"}}), "/home/u/.local/share/Tarnwell/tarnwell.sock");
}

// The quick answer from the kernel's name for the executable is the fully resolved path.
TEST(EntryTests, ExecutablePathIsTheResolvedPath) {
    // With a null buffer realpath allocates the result, which is why it is freed by hand below.
    char* resolved = ::realpath("/proc/self/exe", nullptr);
    ASSERT_NE(resolved, nullptr);
    EXPECT_EQ(HelperEntry::executablePath(), std::string(resolved));
    ::free(resolved);
}

// Usage errors end the run before anything is contacted; nothing goes to standard output.
TEST(EntryTests, WaitEventsUsageErrorsExitWithTwo) {
    TemporaryDirectory directory;
    for (const auto& [arguments, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{}, "Pass at least one --watch <watch id>."},
             {{"--watch", "w", "--verbose"}, "Unknown argument “--verbose”."},
             {{"--watch", "w", "--after", "-1"}, "--after needs a sequence number of 0 or more."}}) {
        std::vector<std::string> argv = {helperExecutable(), "wait-events"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // Nothing listens at this path, so a helper that got past its argument check could not
        // succeed by reaching an app.
        ChildProcess helper(argv, {{"TARNWELL_MCP_SOCKET", directory.file("none.sock")},
                                   {"TARNWELL_MCP_CONNECT_TIMEOUT", "0"}});
        EXPECT_EQ(helper.readError(),
                  "tarnwell-mcp: " + message + "\n" + std::string(WaitEventsOptions::usageLine) + "\n");
        EXPECT_EQ(helper.readRestOfOutput(), "");
        EXPECT_EQ(helper.wait(), 2);
    }
}

// "--help" (or "-h") prints the usage on standard output and exits with 0; any other first argument than
// "wait-events", one that differs from it only in case included, is a usage error. Neither connects.
TEST(EntryTests, HelpAndUnknownArgumentsEndBeforeConnecting) {
    // Written out in full instead of taken from HelperEntry::usage(), so that a change of the text
    // is noticed; the cases below then reuse it.
    const std::string usage =
        "usage: tarnwell-mcp\n"
        "       tarnwell-mcp wait-events --watch <watch id> [--watch <watch id>...] [--after <seq>] "
        "[--follow]\n";
    EXPECT_EQ(HelperEntry::usage(), usage);
    TemporaryDirectory directory;
    struct Case {
        std::vector<std::string> arguments;
        std::string output;
        std::string error;
        int status;
    };
    // The first argument decides alone: "-h" wins even with "wait-events" behind it, and
    // "Wait-Events" is refused although the rest would be a valid call.
    const std::vector<Case> cases = {
        {{"--help"}, usage, "", 0},
        {{"-h", "wait-events"}, usage, "", 0},
        {{"--verbose"}, "", "tarnwell-mcp: Unknown argument “--verbose”.\n" + usage, 2},
        {{"Wait-Events", "--watch", "w"}, "", "tarnwell-mcp: Unknown argument “Wait-Events”.\n" + usage, 2},
    };
    for (const auto& testCase : cases) {
        std::vector<std::string> argv = {helperExecutable()};
        argv.insert(argv.end(), testCase.arguments.begin(), testCase.arguments.end());
        // A helper that tried to connect would fail at once with status 1.
        ChildProcess helper(argv, {{"TARNWELL_MCP_SOCKET", directory.file("none.sock")},
                                   {"TARNWELL_MCP_CONNECT_TIMEOUT", "0"},
                                   {"TARNWELL_MCP_NO_LAUNCH", "1"}});
        // A helper that wrongly began to serve would find the end of its input here instead of
        // waiting for requests.
        helper.closeInput();
        EXPECT_EQ(helper.readRestOfOutput(), testCase.output) << testCase.arguments[0];
        EXPECT_EQ(helper.readError(), testCase.error) << testCase.arguments[0];
        EXPECT_EQ(helper.wait(), testCase.status) << testCase.arguments[0];
    }
}

// Without an app, and with launching off, both modes end with status 1 and the backend's sentence.
TEST(EntryTests, NoAppAndNoLaunchExitsWithOne) {
    TemporaryDirectory directory;
    const std::string socket = directory.file("tarnwell.sock");
    // The empty list is the serving mode. The loop takes a copy because the program's path is
    // inserted in front.
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"wait-events", "--watch", "w"}}) {
        arguments.insert(arguments.begin(), helperExecutable());
        ChildProcess helper(arguments, {{"TARNWELL_MCP_SOCKET", socket},
                                        {"TARNWELL_MCP_CONNECT_TIMEOUT", "0.2"},
                                        {"TARNWELL_MCP_NO_LAUNCH", "1"}});
        const std::string error = helper.readError();
        // Only the beginning is compared, since the backend may add the last connect error. The
        // 0.2 s time-out reads 0:00:00 because durations are rounded to whole seconds.
        EXPECT_TRUE(
            error.starts_with("tarnwell-mcp: Tarnwell isn't running: nothing accepted a connection at " +
                              socket + " within 0:00:00."))
            << error;
        EXPECT_EQ(error.find("launching"), std::string::npos);
        // One line break means one sentence: unlike a usage error, a failed connection does not
        // print the usage.
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1);
        EXPECT_EQ(helper.wait(), 1);
    }

    // An empty socket path fails at once, without a launch notice.
    ChildProcess helper({helperExecutable()}, {{"TARNWELL_MCP_SOCKET", ""}});
    const std::string error = helper.readError();
    EXPECT_TRUE(error.starts_with("tarnwell-mcp: ")) << error;
    EXPECT_EQ(error.find("launching"), std::string::npos);
    EXPECT_EQ(helper.wait(), 1);
}

}  // namespace
}  // namespace tarnwell::mcp
