#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TarnwellCore/Commands/ProcessCommandLauncher.h"
#include "TarnwellCore/Commands/ProcessLaunchedCommand.h"
#include "TarnwellCore/Support/IOLoop.h"
#include "TarnwellCore/Support/Pipe.h"

extern char** environ;

namespace tarnwell {
namespace {

using namespace std::chrono_literals;

CommandLaunchRequest bash(const std::string& script, std::string directory = "/") {
    return CommandLaunchRequest{"/bin/bash", {"-c", script}, std::move(directory)};
}

// What the command writes up to the end of its first line (output comes in chunks that may split it).
std::string firstLine(LaunchedCommand& command) {
    std::string line;
    while (line.find('\n') == std::string::npos) {
        auto chunk = command.output()->pop({});
        if (!chunk) break;
        line += *chunk;
    }
    return line;
}

// Everything the command writes, read until the pipe's end of file.
std::string drain(LaunchedCommand& command) {
    std::string all;
    while (auto chunk = command.output()->pop({})) all += *chunk;
    return all;
}

TEST(ProcessCommandLauncher, SilentCommandEndsStreamAndReportsItsCode) {
    ProcessCommandLauncher launcher;
    auto command = launcher.launch(bash("exit 3"));
    EXPECT_GT(command->pid(), 1);
    EXPECT_EQ(command->output()->pop({}), std::nullopt);
    EXPECT_EQ(command->waitForExit(), (CommandExitStatus{3, false}));
}

TEST(ProcessCommandLauncher, SignalDeathReportsTheSignal) {
    ProcessCommandLauncher launcher;
    for (int signal : {SIGKILL, SIGTERM}) {
        auto command = launcher.launch(bash("kill -" + std::to_string(signal) + " $$"));
        EXPECT_EQ(command->waitForExit(), (CommandExitStatus{signal, true})) << signal;
    }
}

TEST(ProcessCommandLauncher, OutputOfBothStreamsArrivesInOrder) {
    ProcessCommandLauncher launcher;
    auto command = launcher.launch(bash("echo one; echo two >&2; printf 'three'"));
    EXPECT_EQ(drain(*command), "one\ntwo\nthree");
    EXPECT_EQ(command->waitForExit(), (CommandExitStatus{0, false}));
}

TEST(ProcessCommandLauncher, EveryWaiterGetsTheSameExit) {
    ProcessCommandLauncher launcher;
    auto command = launcher.launch(bash("read line < /dev/stdin; echo \"read=$?\"; exit 7"));
    std::optional<CommandExitStatus> first;
    std::optional<CommandExitStatus> second;
    {
        std::jthread a([&] { first = command->waitForExit(); });
        std::jthread b([&] { second = command->waitForExit(); });
    }
    // Standard input is the null device, so the read hits end of file at once.
    EXPECT_EQ(drain(*command), "read=1\n");
    EXPECT_EQ(first, (CommandExitStatus{7, false}));
    EXPECT_EQ(second, first);
    EXPECT_EQ(command->waitForExit(), first);
}

TEST(ProcessCommandLauncher, BackgroundProcessKeepsOutputOpenAfterTheExit) {
    auto dir = std::filesystem::temp_directory_path() / ("launcher-fifo-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto fifo = dir / "gate";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    ProcessCommandLauncher launcher;
    auto command = launcher.launch(bash("(cat " + fifo.string() + "; echo late) & echo early; exit 0"));
    EXPECT_EQ(command->waitForExit(), (CommandExitStatus{0, false}));
    EXPECT_EQ(command->output()->pop({}), "early\n");
    EXPECT_FALSE(command->output()->isClosed());

    // Opening and closing the fifo lets the background `cat` end, and with it the last writer.
    int gate = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(gate, 0);
    close(gate);
    EXPECT_EQ(drain(*command), "late\n");
    std::filesystem::remove_all(dir);
}

TEST(ProcessCommandLauncher, ChildLeadsItsOwnSessionAndGroup) {
    ProcessCommandLauncher launcher;
    auto command =
        launcher.launch(bash("read -r _ _ _ _ group session _ < /proc/$$/stat; echo $$ $group $session"));
    const auto pid = std::to_string(command->pid());
    EXPECT_EQ(drain(*command), pid + " " + pid + " " + pid + "\n");
}

TEST(ProcessCommandLauncher, ChildGetsDefaultSignalsEmptyMaskAndNoExtraDescriptors) {
    // The test process ignores one signal, blocks another and holds a descriptor without close-on-exec.
    auto previous = signal(SIGINT, SIG_IGN);
    sigset_t block;
    sigset_t oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &block, &oldMask);
    int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GT(leaked, 2);

    ProcessCommandLauncher launcher;
    auto signals =
        launcher.launch(CommandLaunchRequest{"/bin/grep", {"-E", "^Sig(Ign|Blk)", "/proc/self/status"}, "/"});
    auto descriptors = launcher.launch(
        bash("test -e /proc/$$/fd/" + std::to_string(leaked) + " && echo leaked || echo clean"));
    const std::string output = drain(*signals) + drain(*descriptors);

    close(leaked);
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    signal(SIGINT, previous);
    // glibc keeps its own two internal real-time signals (32 and 33) ignored in spawned children; every
    // standard signal (1 to 31) must be back at its default.
    unsigned long long blocked = 0;
    unsigned long long ignored = 0;
    ASSERT_EQ(std::sscanf(output.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx\n", &blocked, &ignored), 2) << output;
    EXPECT_EQ(blocked, 0u);
    EXPECT_EQ(ignored & 0x7FFFFFFFull, 0u);
    EXPECT_TRUE(output.ends_with("\nclean\n")) << output;
}

TEST(ProcessCommandLauncher, ChildSeesTheEnvironmentOfTheMomentOfLaunch) {
    setenv("TARNWELL_LAUNCH_PROBE", "two\nlines", 1);
    std::set<std::string> expected;
    for (char** entry = environ; *entry; ++entry) expected.insert(*entry);
    ProcessCommandLauncher launcher;
    auto command = launcher.launch(CommandLaunchRequest{"/usr/bin/env", {"-0"}, "/"});
    const std::string output = drain(*command);
    unsetenv("TARNWELL_LAUNCH_PROBE");

    std::set<std::string> seen;
    for (std::size_t start = 0; start < output.size();) {
        auto end = output.find('\0', start);
        seen.insert(output.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(seen.contains("TARNWELL_LAUNCH_PROBE=two\nlines"));
}

TEST(ProcessCommandLauncher, WorkingDirectoryIsApplied) {
    ProcessCommandLauncher launcher;
    auto command = launcher.launch(bash("pwd", "/usr"));
    EXPECT_EQ(drain(*command), "/usr\n");
}

TEST(ProcessCommandLauncher, FailedStartsNameProgramDirectoryAndReason) {
    struct Case {
        CommandLaunchRequest request;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {{"/nonexistent/tool", {}, "/tmp"},
         ENOENT,
         "Couldn't start /nonexistent/tool in /tmp: No such file or directory."},
        {{"/bin/bash", {"-c", "true"}, "/nonexistent-dir"},
         ENOENT,
         "Couldn't start /bin/bash in /nonexistent-dir: No such file or directory."},
        {{"/bin/bash", {"-c", "true"}, "/etc/hostname"},
         ENOTDIR,
         "Couldn't start /bin/bash in /etc/hostname: Not a directory."},
    };
    ProcessCommandLauncher launcher;
    for (const auto& c : cases) {
        try {
            launcher.launch(c.request);
            ADD_FAILURE() << c.message;
        } catch (const ProcessCommandLauncher::LaunchError& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(std::string(error.what()), c.message);
            EXPECT_EQ(error.request(), c.request);
        }
    }
}

std::atomic<int> usr1Count{0};

TEST(ProcessCommandLauncher, ReservedGroupIdsAreNeitherSignalledNorAlive) {
    auto previous = signal(SIGUSR1, [](int) { ++usr1Count; });
    ProcessCommandLauncher launcher;
    // Id 0 would be the caller's own group.
    launcher.signalGroup(0, SIGUSR1);
    signal(SIGUSR1, previous);
    EXPECT_EQ(usr1Count.load(), 0);
    for (int id : {1, 0, -1, -5}) EXPECT_FALSE(launcher.isGroupAlive(id)) << id;
}

TEST(ProcessCommandLauncher, GroupLivesUntilItsLastMemberExits) {
    ProcessCommandLauncher launcher;
    auto command = launcher.launch(bash("sleep 60 & echo started; wait"));
    EXPECT_EQ(command->output()->pop({}), "started\n");
    EXPECT_TRUE(launcher.isGroupAlive(command->pid()));
    launcher.signalGroup(command->pid(), SIGTERM);
    EXPECT_EQ(command->waitForExit(), (CommandExitStatus{SIGTERM, true}));
    drain(*command);  // end of file: the background sleep is gone too
    EXPECT_FALSE(launcher.isGroupAlive(command->pid()));
}

TEST(ProcessCommandLauncher, GroupOfOnlyUnreapedMembersIsNotAlive) {
    // As subreaper the test process inherits the orphaned background job and never reaps it, so the group
    // ends with a zombie in it, as it does under an init that does not reap.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ProcessCommandLauncher launcher;
    auto command = launcher.launch(bash("(read -t 0.05 < /dev/zero; true) & exit 0"));
    EXPECT_EQ(command->waitForExit(), (CommandExitStatus{0, false}));
    // Waits, without reaping, until the job is a zombie. The end of its output says less: an exiting
    // process closes its files before it becomes one, and meanwhile it still counts as running.
    siginfo_t job{};
    int waited;
    do {
        waited = waitid(P_PGID, static_cast<id_t>(command->pid()), &job, WEXITED | WNOWAIT);
    } while (waited != 0 && errno == EINTR);
    ASSERT_EQ(waited, 0) << std::strerror(errno);
    EXPECT_EQ(job.si_code, CLD_EXITED);
    EXPECT_EQ(kill(-command->pid(), 0), 0) << "the exited job should still be in the group";
    EXPECT_FALSE(launcher.isGroupAlive(command->pid()));
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

TEST(ProcessCommandLauncher, CommandsShareOneIOThreadAndSayWhenTheyAreReady) {
    ProcessCommandLauncher launcher;
    auto first = launcher.launch(bash("exit 0"));
    first->waitForExit();
    const std::size_t before = threadCount();

    std::vector<std::shared_ptr<LaunchedCommand>> commands;
    for (int index = 0; index < 8; ++index) {
        commands.push_back(launcher.launch(bash("echo " + std::to_string(index) + "; exec sleep 60")));
    }
    // Reading and waiting for eight long-running commands takes no thread beyond the shared one.
    EXPECT_EQ(threadCount(), before);
    for (std::size_t index = 0; index < commands.size(); ++index) {
        EXPECT_EQ(commands[index]->output()->pop({}), std::to_string(index) + "\n");
    }

    // The handler hears of the exit and the end of the output, so a consumer that looks without blocking
    // finds both.
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    auto& command = *commands[0];
    command.setReadyHandler([&] {
        {
            std::lock_guard lock(mutex);
            ++calls;
        }
        changed.notify_all();
    });
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(calls, 1);  // once when set
    }
    command.signal(SIGKILL);
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] {
            std::stop_source asked;
            asked.request_stop();
            return command.waitForExit(asked.get_token()).has_value() && command.output()->isClosed();
        });
    }
    command.setReadyHandler({});
    EXPECT_EQ(command.waitForExit(), (CommandExitStatus{SIGKILL, true}));
    for (auto& each : commands) each->signal(SIGKILL);
    for (auto& each : commands) each->waitForExit();
}

TEST(ProcessLaunchedCommand, ExitThatCannotBeObservedIsAnErrorNotSuccess) {
    // The child is reaped here first, as a stray wait elsewhere in the process would do.
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    Pipe pipe = Pipe::create();
    pipe.writeEnd.reset();
    ProcessLaunchedCommand command(pid, std::move(pipe.readEnd), std::make_shared<IOLoop>("test-io"));
    try {
        command.waitForExit();
        ADD_FAILURE() << "no error";
    } catch (const ProcessLaunchedCommand::WaitError& error) {
        EXPECT_EQ(error.code(), ECHILD);
        EXPECT_EQ(std::string(error.what()),
                  "Couldn't learn how process " + std::to_string(pid) + " ended: No child processes.");
    }
}

TEST(ProcessLaunchedCommand, DestroyingWhileTheChildRunsDoesNotHang) {
    ProcessCommandLauncher launcher;
    auto command = launcher.launch(bash("exec sleep 60"));
    const auto pid = command->pid();
    // On a thread of its own, so a destruction that waits for the child fails the test at the deadline
    // instead of holding it until the test runner's time limit.
    std::promise<void> destroyed;
    auto done = destroyed.get_future();
    std::thread destroyer([&] {
        command.reset();
        destroyed.set_value();
    });
    const bool inTime = done.wait_for(10s) == std::future_status::ready;
    // Ends what a hanging destruction waits for, so the thread can be joined either way.
    launcher.signalGroup(pid, SIGKILL);
    destroyer.join();
    EXPECT_TRUE(inTime) << "destroying the command waited for its child";
    waitpid(pid, nullptr, 0);
}

// A child that blocks SIGTERM, with the default action or a handler of its own, says "ready" and waits.
CommandLaunchRequest blockingTerm(bool withHandler) {
    std::string script =
        "import signal, sys, time\n"
        "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})\n";
    if (withHandler) script += "signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))\n";
    script += "print('ready', flush=True)\ntime.sleep(60)\n";
    return CommandLaunchRequest{"/usr/bin/python3", {"-c", script}, "/"};
}

TEST(ProcessLaunchedCommand, WhatTheChildDoesWithASignalIsSeenAndTheChildAloneIsSignalled) {
    ProcessCommandLauncher launcher;
    auto ignoring = launcher.launch(bash("trap '' TERM; echo ready; exec sleep 60"));
    auto plain = launcher.launch(bash("echo ready; exec sleep 60"));
    auto handling = launcher.launch(bash("trap 'exit 143' TERM; echo ready; sleep 60"));
    // A shell lending a child the default action blocks SIGTERM meanwhile; it ignores it again before
    // unblocking, so a SIGTERM sent then is lost.
    auto blocking = launcher.launch(blockingTerm(false));
    auto blockingWithHandler = launcher.launch(blockingTerm(true));
    for (auto* command : {&ignoring, &plain, &handling, &blocking, &blockingWithHandler}) {
        ASSERT_EQ(firstLine(**command), "ready\n");
    }
    EXPECT_EQ(ignoring->signalHandling(SIGTERM), SignalHandling::ignored);
    EXPECT_EQ(ignoring->signalHandling(SIGINT), SignalHandling::takesEffect);
    EXPECT_EQ(plain->signalHandling(SIGTERM), SignalHandling::takesEffect);
    EXPECT_EQ(handling->signalHandling(SIGTERM), SignalHandling::takesEffect);
    EXPECT_EQ(blocking->signalHandling(SIGTERM), SignalHandling::heldBack);
    EXPECT_EQ(blocking->signalHandling(SIGINT), SignalHandling::takesEffect);
    EXPECT_EQ(blockingWithHandler->signalHandling(SIGTERM), SignalHandling::takesEffect);

    ignoring->signal(SIGKILL);
    plain->signal(SIGTERM);
    EXPECT_EQ(ignoring->waitForExit(), (CommandExitStatus{SIGKILL, true}));
    EXPECT_EQ(plain->waitForExit(), (CommandExitStatus{SIGTERM, true}));
    // Reaped: nothing is read or sent under its id any more.
    EXPECT_EQ(ignoring->signalHandling(SIGTERM), SignalHandling::takesEffect);
    ignoring->signal(SIGKILL);
    for (auto* command : {&handling, &blocking, &blockingWithHandler}) (*command)->signal(SIGKILL);
    for (auto* command : {&handling, &blocking, &blockingWithHandler}) (*command)->waitForExit();
}

}  // namespace
}  // namespace tarnwell

namespace tarnwell {
namespace {

TEST(ProcessLaunchedCommand, TheBeginMarkerLeavesTheOutputAndSaysTheCommandBegan) {
    const auto directory =
        std::filesystem::temp_directory_path() / ("begin-marker-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    const auto gate = directory / "gate";
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    ProcessCommandLauncher launcher;

    // The marker comes in two writes: what may be its start is held back, and only that, until the rest
    // tells. Only the first marker is taken out.
    auto request = bash("printf 'start-up\\nnoise tarn'; read x < " + gate.string() +
                        "; printf 'well-begins\\ncommand\\ntarnwell-begins\\n'");
    request.beginMarker = "tarnwell-begins\n";
    auto split = launcher.launch(request);
    std::string before;
    while (before.size() < std::string("start-up\nnoise ").size()) {
        auto chunk = split->output()->pop({});
        if (!chunk) break;
        before += *chunk;
    }
    EXPECT_EQ(before, "start-up\nnoise ");
    EXPECT_FALSE(split->commandHasBegun());
    std::ofstream(gate) << "go" << std::endl;
    EXPECT_EQ(drain(*split), "command\ntarnwell-begins\n");
    EXPECT_TRUE(split->commandHasBegun());
    split->waitForExit();

    // A marker written just before the question counts, however late the reading thread is: the child
    // says it wrote it through the gate.
    request = bash("printf 'tarnwell-begins\\n'; echo written > " + gate.string() + "; exec sleep 60");
    request.beginMarker = "tarnwell-begins\n";
    auto prompt = launcher.launch(request);
    std::string line;
    std::getline(std::ifstream(gate), line);
    EXPECT_EQ(line, "written");
    EXPECT_TRUE(prompt->commandHasBegun());
    prompt->signal(SIGKILL);
    prompt->waitForExit();

    // Without the marker everything comes through, the start of one included, and nothing began.
    for (const std::string& marker : {std::string("tarnwell-begins\n"), std::string()}) {
        request = bash("printf 'no marker: tarnwell-beg'");
        request.beginMarker = marker;
        auto none = launcher.launch(request);
        EXPECT_EQ(drain(*none), "no marker: tarnwell-beg");
        EXPECT_FALSE(none->commandHasBegun());
        none->waitForExit();
    }
    std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace tarnwell
