#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "TarnwellCore/Forge/CommandRunnerError.h"
#include "TarnwellCore/Forge/ProcessCommandRunner.h"
#include "TarnwellCore/Support/Error.h"
#include "TarnwellCore/Support/Spawner.h"
#include "tests/support/TemporaryDirectory.h"

namespace tarnwell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::filesystem::path fakeToolBinary =
    std::filesystem::path(TARNWELL_BINARY_DIR) / "tools/fake-tool/fake-tool";
const std::string toolPathPrefix = "/home/linuxbrew/.linuxbrew/bin:/usr/local/bin";

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

std::string megabyteOfBytes() {
    std::string data(1 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return data;
}

class ProcessCommandRunnerTest : public ::testing::Test {
  protected:
    // Puts fake-tool into the temporary directory as `name`, answering with `responses` in order.
    std::filesystem::path fakeTool(const json& responses, const std::string& name = "tool") {
        const auto path = directory_ / name;
        std::filesystem::create_symlink(fakeToolBinary, path);
        std::ofstream(path.string() + ".scenario.json") << json{{"responses", responses}}.dump();
        return path;
    }
    static std::string toolLog(const std::filesystem::path& tool) {
        return readFile(tool.string() + ".scenario.json.log");
    }

    tarnwell::testing::TemporaryDirectory temporary_;
    const std::filesystem::path directory_ = temporary_.path();
};

TEST_F(ProcessCommandRunnerTest, ReportsExitStatusSignalsAndBothOutputs) {
    struct Case {
        std::string script;
        CommandResult expected;
    };
    const std::vector<Case> cases{
        {"printf out; printf err >&2", {0, "out", "err", std::nullopt}},
        {"printf partial; exit 3", {3, "partial", "", std::nullopt}},
        {"kill -KILL $$", {137, "", "", 9}},
        {"kill -TERM $$", {143, "", "", 15}},
    };
    ProcessCommandRunner runner;
    for (const auto& c : cases) {
        EXPECT_EQ(runner.run("/bin/sh", {"-c", c.script}, std::nullopt, {}), c.expected) << c.script;
    }
}

TEST_F(ProcessCommandRunnerTest, FakeToolAnswersFromItsScenarioAndLogsEachCall) {
    const auto tool = fakeTool(json::array({
        {{"stdout", "first"}, {"stderr", "warning"}, {"exitCode", 4}},
        {{"killSignal", SIGKILL}},
    }));
    ProcessCommandRunner runner;
    EXPECT_EQ(runner.run(tool, {"api", "graphql"}, "query", {}),
              (CommandResult{4, "first", "warning", std::nullopt}));
    EXPECT_EQ(runner.run(tool, {}, std::nullopt, {}), (CommandResult{137, "", "", 9}));
    const auto third = runner.run(tool, {"again"}, std::nullopt, {});
    EXPECT_EQ(third.exitCode, 97);
    EXPECT_THAT(third.stderr, ::testing::HasSubstr("unexpected call 3"));

    std::istringstream log(toolLog(tool));
    std::vector<json> calls;
    for (std::string line; std::getline(log, line);) {
        calls.push_back(json::parse(line));
    }
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (json{{"arguments", {"api", "graphql"}}, {"stdin", "query"}}));
    EXPECT_EQ(calls[1], (json{{"arguments", json::array()}, {"stdin", ""}}));
}

TEST_F(ProcessCommandRunnerTest, FakeToolAnswersByArgumentWithoutTakingANumberedResponse) {
    const auto tool = fakeTool(json::array({{{"stdout", "numbered"}}}));
    std::ofstream(tool.string() + ".scenario.json") << json{
        {"responses", {{{"stdout", "numbered"}}}},
        {"byArgument", {{"who", {{"stdout", "alice"}}}}}}.dump();
    ProcessCommandRunner runner;
    EXPECT_EQ(runner.run(tool, {"api", "who"}, std::nullopt, {}).stdout, "alice");
    EXPECT_EQ(runner.run(tool, {"api", "what"}, std::nullopt, {}).stdout, "numbered");
    EXPECT_EQ(runner.run(tool, {"who"}, std::nullopt, {}).stdout, "alice");
    EXPECT_EQ(runner.run(tool, {"what"}, std::nullopt, {}).exitCode, 97);
}

TEST_F(ProcessCommandRunnerTest, AbsentInputIsTheNullDeviceAndEmptyInputIsAClosedPipe) {
    ProcessCommandRunner runner;
    const std::vector<std::string> script{
        "-c", "if [ -p /dev/stdin ]; then printf pipe; else printf other; fi; cat"};
    EXPECT_EQ(runner.run("/bin/sh", script, std::nullopt, {}).stdout, "other");
    EXPECT_EQ(runner.run("/bin/sh", script, std::string(), {}).stdout, "pipe");
}

TEST_F(ProcessCommandRunnerTest, EchoesAMegabyteOfInputWithoutDeadlock) {
    const std::string input = megabyteOfBytes();
    ProcessCommandRunner runner;
    // cat streams as it reads; fake-tool reads everything before it writes, and also writes to standard
    // error, so both orders of filling the pipes are covered.
    EXPECT_EQ(runner.run("/bin/cat", {}, input, {}).stdout, input);
    const auto tool = fakeTool(json::array({{{"echoStdin", true}, {"stderr", std::string(100'000, 'e')}}}));
    const auto result = runner.run(tool, {}, input, {});
    EXPECT_EQ(result.stdout, input);
    // Error output is kept only as its last kilobytes.
    EXPECT_EQ(result.stderr, "…" + std::string(ProcessCommandRunner::standardErrorTail, 'e'));
}

TEST_F(ProcessCommandRunnerTest, ChildThatClosesItsInputEarlyEndsNormally) {
    const auto tool = fakeTool(json::array({{{"closeStdin", true}, {"stdout", "done"}}}));
    ProcessCommandRunner runner;
    EXPECT_EQ(runner.run(tool, {}, megabyteOfBytes(), {}), (CommandResult{0, "done", "", std::nullopt}));
}

TEST_F(ProcessCommandRunnerTest, ChildStartsWithDefaultSignalsAndOnlyStandardDescriptors) {
    const int leaked = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 3);
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    struct sigaction ignore {
    }, previousAction{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR2, &ignore, &previousAction);

    ProcessCommandRunner runner;
    const auto result = runner.run("/bin/sh",
                                   {"-c", "grep -E '^Sig(Blk|Ign):' /proc/$$/status; test -e /proc/$$/fd/" +
                                              std::to_string(leaked) + " && echo leaked"},
                                   std::nullopt, {});

    sigaction(SIGUSR2, &previousAction, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(leaked);
    // glibc's posix_spawn itself leaves its two internal signals (32 and 33) ignored in the child; every
    // signal a program can meet is at its default and none is blocked.
    std::istringstream lines(result.stdout);
    std::string blockedLine, ignoredLine;
    std::getline(lines, blockedLine);
    std::getline(lines, ignoredLine);
    EXPECT_EQ(blockedLine, "SigBlk:\t0000000000000000");
    ASSERT_TRUE(ignoredLine.starts_with("SigIgn:\t")) << result.stdout;
    EXPECT_EQ(std::stoull(ignoredLine.substr(8), nullptr, 16) & ~0x180000000ull, 0u) << ignoredLine;
    EXPECT_EQ(lines.rdbuf()->in_avail(), 0) << "a descriptor beyond 0-2 leaked: " << result.stdout;
}

TEST(ProcessCommandRunnerEnvironment, PutsTheToolDirectoriesInFrontOfPath) {
    struct Case {
        std::vector<std::string> parent;
        std::vector<std::string> child;
    };
    const std::vector<Case> cases{
        {{"HOME=/h", "PATH=/usr/bin:/bin", "LANG=C"},
         {"HOME=/h", "PATH=" + toolPathPrefix + ":/usr/bin:/bin", "LANG=C"}},
        {{"HOME=/h"}, {"HOME=/h", "PATH=" + toolPathPrefix}},
        {{"PATH=", "HOME=/h"}, {"PATH=" + toolPathPrefix, "HOME=/h"}},
        {{"PATH=/usr/local/bin"}, {"PATH=" + toolPathPrefix + ":/usr/local/bin"}},
        {{"PATHS=x", "MYPATH=y"}, {"PATHS=x", "MYPATH=y", "PATH=" + toolPathPrefix}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProcessCommandRunner::childEnvironment(c.parent), c.child);
    }

    const char* path = std::getenv("PATH");
    const std::string expected = path && *path ? toolPathPrefix + ":" + path : toolPathPrefix;
    EXPECT_EQ(ProcessCommandRunner().run("/bin/sh", {"-c", "printf %s \"$PATH\""}, std::nullopt, {}).stdout,
              expected);
}

TEST_F(ProcessCommandRunnerTest, ProgramThatCannotStartIsALaunchError) {
    const auto notExecutable = directory_ / "plain-file";
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    chmod(notExecutable.c_str(), 0644);
    const std::vector<std::pair<std::filesystem::path, int>> cases{
        {directory_ / "missing", ENOENT},
        {notExecutable, EACCES},
        {directory_, EACCES},
    };
    ProcessCommandRunner runner;
    for (const auto& [path, errorNumber] : cases) {
        try {
            runner.run(path, {}, "input", {});
            ADD_FAILURE() << path << " started";
        } catch (const CommandRunnerError& error) {
            EXPECT_EQ(error.errorCase(),
                      CommandRunnerError::Case(CommandRunnerError::LaunchFailed{path, errorNumber}));
        }
    }
    EXPECT_STREQ(CommandRunnerError::launchFailed("/opt/gh", ENOENT).what(),
                 "Couldn't start /opt/gh: No such file or directory.");
}

TEST_F(ProcessCommandRunnerTest, StopRequestedBeforeTheRunStartsNothing) {
    const auto tool = fakeTool(json::array({json::object()}));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(ProcessCommandRunner().run(tool, {}, std::nullopt, stop.get_token()), Cancelled);
    EXPECT_FALSE(std::filesystem::exists(tool.string() + ".scenario.json.log"));
}

// Runs `runner` on `tool` while another thread waits for the tool's "ready" on a FIFO and then calls
// `whenReady`. Nothing sleeps: the FIFO's open and read block until the tool writes.
void runAfterReady(const std::filesystem::path& fifo, const std::function<void()>& whenReady,
                   const std::function<void()>& run) {
    std::jthread waiter([&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        char byte;
        if (fd >= 0 && read(fd, &byte, 1) == 1) {
            whenReady();
        }
        if (fd >= 0) close(fd);
    });
    run();
    // If the tool never wrote, release the waiter from its open.
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
}

TEST_F(ProcessCommandRunnerTest, CancellationKillsAChildThatIgnoresSIGTERM) {
    const auto fifo = directory_ / "ready";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto tool =
        fakeTool(json::array({{{"ignoreSIGTERM", true}, {"notify", fifo.string()}, {"sleepSeconds", 120}}}));
    ProcessCommandRunner runner(50ms, 50ms);
    std::stop_source stop;
    runAfterReady(
        fifo, [&] { stop.request_stop(); },
        [&] { EXPECT_THROW(runner.run(tool, {}, std::nullopt, stop.get_token()), Cancelled); });
    // It got SIGTERM, shrugged it off, and the run still ended: SIGKILL followed.
    EXPECT_THAT(toolLog(tool), ::testing::HasSubstr("SIGTERM\n"));
}

TEST_F(ProcessCommandRunnerTest, CancellationIsNotDelayedByABackgroundHolder) {
    const auto fifo = directory_ / "ready";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto tool = fakeTool(
        json::array({{{"backgroundHolder", true}, {"notify", fifo.string()}, {"sleepSeconds", 120}}}));
    // A pipe grace period far beyond the test's time limit: the run must not wait for it.
    ProcessCommandRunner runner(3600s, 50ms);
    std::stop_source stop;
    runAfterReady(
        fifo, [&] { stop.request_stop(); },
        [&] { EXPECT_THROW(runner.run(tool, {}, std::nullopt, stop.get_token()), Cancelled); });
}

TEST_F(ProcessCommandRunnerTest, OutputHeldByABackgroundChildIsCutOffAfterTheGracePeriod) {
    const auto tool =
        fakeTool(json::array({{{"stdout", "before exit"}, {"backgroundHolder", true}, {"exitCode", 2}}}));
    ProcessCommandRunner runner(50ms, 50ms);
    EXPECT_EQ(runner.run(tool, {}, std::nullopt, {}), (CommandResult{2, "before exit", "", std::nullopt}));
}

TEST_F(ProcessCommandRunnerTest, RunLongerThanTheTimeOutIsStoppedAndReported) {
    const auto tool = fakeTool(json::array({{{"ignoreSIGTERM", true}, {"sleepSeconds", 120}}}), "gh");
    ProcessCommandRunner runner(50ms, 50ms, 100ms);
    try {
        runner.run(tool, {"api"}, std::nullopt, {});
        ADD_FAILURE() << "the run ended on its own";
    } catch (const CommandRunnerError& error) {
        EXPECT_EQ(error.errorCase(), CommandRunnerError::Case(CommandRunnerError::TimedOut{tool, 100ms}));
        EXPECT_STREQ(error.what(), "gh didn't finish within 0.1 seconds and was stopped.");
    }
    EXPECT_STREQ(CommandRunnerError::timedOut("/usr/bin/glab", 2min).what(),
                 "glab didn't finish within 2 minutes and was stopped.");
    EXPECT_STREQ(CommandRunnerError::timedOut("/usr/bin/gh", 40s).what(),
                 "gh didn't finish within 40 seconds and was stopped.");
    // A run within the limit is unaffected.
    EXPECT_EQ(
        ProcessCommandRunner(50ms, 50ms, 1h).run("/bin/sh", {"-c", "exit 5"}, std::nullopt, {}).exitCode, 5);
}

// Waits, with a bound far beyond any stop's grace periods, until the process has ended.
bool processEnds(pid_t pid) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return errno == ESRCH;
    pollfd fd{pidfd, POLLIN, 0};
    const bool ended = poll(&fd, 1, 10'000) == 1;
    close(pidfd);
    return ended;
}

TEST_F(ProcessCommandRunnerTest, TimeLimitEndsAHungOrDrippingToolWithEverythingItStarted) {
    // A tool that stalls silently and one that keeps the pipe busy with a byte now and then: output does
    // not buy time. Both leave a helper that ignores SIGTERM and holds none of the pipes, as a credential
    // helper or an ssh connection would.
    const std::vector<json> hangs{
        {{"ignoreSIGTERM", true}, {"sleepSeconds", 600}},
        {{"stdout", "{\"data\":"}, {"dripSeconds", 0.02}},
    };
    for (const auto& hang : hangs) {
        const auto helperPID = directory_ / "helper.pid";
        std::filesystem::remove(helperPID);
        auto response = hang;
        response["leaveGrandchild"] = helperPID.string();
        const auto tool = directory_ / "gh";
        std::filesystem::remove(tool);
        std::filesystem::remove(tool.string() + ".scenario.json.count");
        fakeTool(json::array({response}), "gh");

        // The limit leaves the tool time to start its helper even in a sanitizer build on a busy machine.
        ProcessCommandRunner runner(50ms, 50ms, 2s);
        try {
            runner.run(tool, {"api", "graphql"}, "query", {});
            ADD_FAILURE() << "the run ended on its own: " << hang;
        } catch (const CommandRunnerError& error) {
            EXPECT_EQ(error.errorCase(), CommandRunnerError::Case(CommandRunnerError::TimedOut{tool, 2s}));
        }
        pid_t helper = 0;
        std::ifstream(helperPID) >> helper;
        ASSERT_GT(helper, 0) << hang;
        EXPECT_TRUE(processEnds(helper)) << "the tool's helper outlived the stopped run: " << hang;
        if (kill(helper, 0) == 0) kill(helper, SIGKILL);
    }
}

TEST_F(ProcessCommandRunnerTest, WaitedOnRequestSharesOneDeadlineAcrossItsRuns) {
    const auto tool = fakeTool(json::array({{{"sleepSeconds", 600}}, {{"stdout", "never asked"}}}), "glab");
    // The runner's own limit is far away; the waited-on request's is not.
    ProcessCommandRunner runner(50ms, 50ms, 1h, 300ms);
    const auto waited = runner.forWaitingCaller();
    ASSERT_NE(waited, nullptr);
    const CommandRunnerError expected = CommandRunnerError::timedOut(tool, 300ms);
    try {
        waited->run(tool, {"first"}, std::nullopt, {});
        ADD_FAILURE() << "the first run ended on its own";
    } catch (const CommandRunnerError& error) {
        EXPECT_EQ(error, expected);
    }
    // The request's time is used up: a second run fails at once and starts nothing.
    try {
        waited->run(tool, {"second"}, std::nullopt, {});
        ADD_FAILURE() << "the second run was started";
    } catch (const CommandRunnerError& error) {
        EXPECT_EQ(error, expected);
    }
    EXPECT_EQ(toolLog(tool).find("second"), std::string::npos) << toolLog(tool);
    // The runner it came from keeps its own limit.
    EXPECT_EQ(runner.run(tool, {"third"}, std::nullopt, {}).stdout, "never asked");
}

TEST_F(ProcessCommandRunnerTest, StandardOutputPastItsLimitStopsTheRun) {
    constexpr std::size_t limit = ProcessCommandRunner::standardOutputLimit;
    const auto tool = fakeTool(json::array({{{"stdoutBytes", limit}}, {{"stdoutBytes", limit + 1}}}), "gh");
    ProcessCommandRunner runner(50ms, 50ms);
    EXPECT_EQ(runner.run(tool, {}, std::nullopt, {}).stdout.size(), limit);
    try {
        runner.run(tool, {}, std::nullopt, {});
        ADD_FAILURE() << "a flood past the limit was read";
    } catch (const CommandRunnerError& error) {
        EXPECT_EQ(error.errorCase(),
                  CommandRunnerError::Case(CommandRunnerError::OutputTooLarge{tool, limit}));
        EXPECT_STREQ(error.what(), "gh wrote more than 64 MB of output and was stopped.");
    }
}

TEST_F(ProcessCommandRunnerTest, FloodedStandardErrorKeepsOnlyItsLastKilobytesOnACharacterBoundary) {
    // 50 MB of two-byte characters, then the line that says what went wrong. The tail starts an odd number
    // of bytes into the filler in one case and an even number in the other.
    const auto tool =
        fakeTool(json::array({
                     {{"stderrBytes", 50'000'000}, {"stderr", "HTTP 502: Bad Gateway\n"}, {"exitCode", 1}},
                     {{"stderrBytes", 50'000'000}, {"stderr", "HTTP 502: Bad Gateway.\n"}, {"exitCode", 1}},
                 }),
                 "gh");
    ProcessCommandRunner runner(50ms, 50ms);
    for (const std::string ending : {"HTTP 502: Bad Gateway\n", "HTTP 502: Bad Gateway.\n"}) {
        const auto result = runner.run(tool, {}, std::nullopt, {});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_LE(result.stderr.size(), ProcessCommandRunner::standardErrorTail + std::string("…").size());
        EXPECT_TRUE(result.stderr.starts_with("…é")) << result.stderr.substr(0, 16);
        EXPECT_TRUE(result.stderr.ends_with(ending));
    }
    // Error output within the tail is kept whole, without a mark.
    EXPECT_EQ(runner.run("/bin/sh", {"-c", "printf 'not logged in' >&2; exit 4"}, std::nullopt, {}).stderr,
              "not logged in");
}

TEST_F(ProcessCommandRunnerTest, ParallelRunsKeepTheirOwnOutput) {
    ProcessCommandRunner runner;
    std::vector<std::string> outputs(8);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            threads.emplace_back([&, i] {
                outputs[i] =
                    runner.run("/bin/cat", {}, std::string(200'000, static_cast<char>('a' + i)), {}).stdout;
            });
        }
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_EQ(outputs[i], std::string(200'000, static_cast<char>('a' + i)));
    }
}

// The forge tools run as background work: below the app's priority, with what they start. The script reads
// its input to the end first, and the input is written once the tool has been started and lowered.
TEST_F(ProcessCommandRunnerTest, ToolsRunAtALowerPriorityThanTheApp) {
    ProcessCommandRunner runner;
    const CommandResult result = runner.run(
        "/bin/sh", {"-c", "cat >/dev/null; cut -d' ' -f19 /proc/self/stat"}, std::string("go"), {});
    ASSERT_EQ(result.exitCode, 0) << result.stderr;
    EXPECT_EQ(std::stoi(result.stdout), std::max(::getpriority(PRIO_PROCESS, 0), Spawner::backgroundNice));
}

}  // namespace
}  // namespace tarnwell
