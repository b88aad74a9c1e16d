#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TarnwellCore/Commands/CommandSupervisor.h"
#include "TarnwellCore/Commands/ProcessCommandLauncher.h"
#include "TarnwellCore/Support/Broadcaster.h"
#include "TarnwellCore/Support/Guarded.h"
#include "TarnwellCore/Support/OneShot.h"

namespace tarnwell {
namespace {

using namespace std::chrono_literals;

// Bounds every wait for another thread, so a fault fails the test instead of hanging it.
constexpr auto awaitLimit = 30s;

template <class T>
std::optional<T> popWithin(Channel<T>& channel) {
    std::stop_source timeout;
    std::jthread watchdog([&timeout](std::stop_token done) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        if (!wake.wait_for(lock, done, awaitLimit, [] { return false; }) && !done.stop_requested()) {
            timeout.request_stop();
        }
    });
    return channel.pop(timeout.get_token());
}

// The watch engine as the supervisor sees it: a list and a change stream.
class FakeEngine {
  public:
    std::vector<Watch> watches() const { return watches_.get(); }
    std::shared_ptr<Channel<WatchChange>> changes() { return changes_.subscribe(); }

    void setCommands(const std::string& watchID, std::vector<WatchCommand> commands) {
        auto list = watches_.withLock([&](std::vector<Watch>& all) {
            auto watch =
                std::find_if(all.begin(), all.end(), [&](const Watch& w) { return w.id == watchID; });
            if (watch == all.end()) {
                all.push_back(Watch{});
                watch = all.end() - 1;
                watch->id = watchID;
            }
            watch->commands = std::move(commands);
            return all;
        });
        changes_.send(WatchChange::WatchesChanged{list});
    }

  private:
    Guarded<std::vector<Watch>> watches_;
    Broadcaster<WatchChange> changes_;
};

WatchCommand command(std::string id, std::string run, std::string directory = "/") {
    WatchCommand c;
    c.id = std::move(id);
    c.label = c.id;
    c.run = std::move(run);
    c.workingDirectory = std::move(directory);
    return c;
}

std::string contents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream all;
    all << file.rdbuf();
    return all.str();
}

class CommandSupervisorTest : public testing::Test {
  protected:
    void SetUp() override {
        base_ = std::filesystem::temp_directory_path() /
                ("supervisor-" + std::to_string(getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(base_);
        std::filesystem::create_directories(base_);
    }
    void TearDown() override {
        if (supervisor_) supervisor_->stopAll();
        supervisor_.reset();
        std::filesystem::remove_all(base_);
    }

    CommandSupervisor& make(std::chrono::milliseconds grace = 5000ms, std::int64_t limit = 1 << 20,
                            std::shared_ptr<CommandLauncher> launcher = nullptr,
                            const std::string& shell = "/bin/bash") {
        if (!launcher) launcher = launcher_;
        supervisor_ = std::make_unique<CommandSupervisor>(
            [this] { return engine_.watches(); }, engine_.changes(), launcher, base_,
            std::map<std::string, std::string>{{"SHELL", shell}}, SystemClock::shared(), grace, limit);
        states_ = supervisor_->stateChanges();
        activity_ = supervisor_->activity();
        return *supervisor_;
    }

    // The next change on the state stream, which must belong to `commandID`.
    CommandState next(const std::string& commandID) {
        auto change = popWithin(*states_);
        EXPECT_TRUE(change.has_value()) << "no state change for " << commandID;
        if (!change) return {};
        EXPECT_EQ(change->watchID, "w1");
        EXPECT_EQ(change->commandID, commandID);
        return change->state;
    }

    std::int32_t runningPid(const CommandState& state) {
        auto running = state.as<CommandState::Running>();
        EXPECT_NE(running, nullptr);
        return running ? running->pid : 0;
    }

    // Waits on the activity stream until the log shows `text`.
    bool outputShows(const std::string& commandID, const std::string& text) {
        return awaitActivity(
            [&] { return supervisor_->outputTail("w1", commandID, 100).find(text) != std::string::npos; });
    }

    // Starts "a" of "w1", stops it once its output shows `marker`, and expects the stop not to have waited
    // for the deadline (half the grace: one that did takes all of it). Returns the process group's id.
    std::int32_t startThenStopPromptly(CommandSupervisor& supervisor, const std::string& marker,
                                       std::chrono::milliseconds grace) {
        supervisor.start("w1", "a");
        const auto pid = runningPid(next("a"));
        EXPECT_TRUE(outputShows("a", marker));
        const auto began = std::chrono::steady_clock::now();
        supervisor.stop("w1", "a");
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_LT(took, grace / 2) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                   << " ms";
        return pid;
    }

    // The flags change without a message on the state stream; the activity stream says when they do.
    bool becomesStopping(const std::string& commandID) {
        return awaitActivity([&] { return supervisor_->isStopping("w1", commandID); });
    }

    // Looks again after each activity until `holds` holds; false when the stream stays quiet past the limit.
    bool awaitActivity(const std::function<bool()>& holds) {
        while (!holds()) {
            if (!popWithin(*activity_)) return false;
        }
        return true;
    }

    // A named pipe that a command blocks on until the test opens it.
    std::string gate(const std::string& name) {
        const auto path = base_ / name;
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        return path.string();
    }
    // Blocks until the command has opened the gate for reading, then lets it read a line.
    static void release(const std::string& gate) { std::ofstream(gate) << "go" << std::endl; }

    static CommandState::Exited exited(const CommandState& state) {
        auto exited = state.as<CommandState::Exited>();
        EXPECT_NE(exited, nullptr);
        return exited ? *exited : CommandState::Exited{-1, false, false, {}};
    }

    std::filesystem::path base_;
    FakeEngine engine_;
    std::shared_ptr<ProcessCommandLauncher> launcher_ = std::make_shared<ProcessCommandLauncher>();
    std::unique_ptr<CommandSupervisor> supervisor_;
    std::shared_ptr<Channel<CommandStateChange>> states_;
    std::shared_ptr<Channel<CommandActivity>> activity_;
};

TEST_F(CommandSupervisorTest, CommandThatExitsIsRecordedWithItsCode) {
    engine_.setCommands("w1", {command("a", "echo hello; exit 3")});
    auto& supervisor = make();
    supervisor.start("w1", "a");
    const auto pid = runningPid(next("a"));
    EXPECT_GT(pid, 1);
    const auto end = exited(next("a"));
    EXPECT_EQ(end.status, 3);
    EXPECT_FALSE(end.signaled);
    EXPECT_FALSE(end.stopped);
    EXPECT_EQ(supervisor.outputTail("w1", "a", 100), "hello");
    EXPECT_FALSE(supervisor.isStopping("w1", "a"));

    // A new start launches again with a fresh log.
    engine_.setCommands("w1", {command("a", "exit 4")});
    supervisor.start("w1", "a");
    runningPid(next("a"));
    EXPECT_EQ(exited(next("a")).status, 4);
    EXPECT_EQ(supervisor.outputTail("w1", "a", 100).find("hello"), std::string::npos);
}

TEST_F(CommandSupervisorTest, LogStartsWithTheCommandsOwnOutputAndKeepsItsErrors) {
    engine_.setCommands("w1", {command("a", "echo first line; echo trouble >&2\nif")});
    auto& supervisor = make();
    supervisor.start("w1", "a");
    runningPid(next("a"));
    EXPECT_EQ(exited(next("a")).status, 2);
    const std::string log = contents(*supervisor.logPath("w1", "a"));
    EXPECT_TRUE(log.starts_with("first line\ntrouble\n")) << log;
    EXPECT_NE(log.find("syntax error"), std::string::npos) << log;
}

TEST_F(CommandSupervisorTest, OutputOfADescendantThatLeftTheGroupIsReadToItsEnd) {
    const auto marker = (base_ / "detached").string();
    const auto go = gate("go");
    // The shell exits only once the descendant runs in a session of its own, out of the group's wind-down.
    engine_.setCommands("w1", {command("a", "setsid sh -c 'touch " + marker + "; read x < " + go +
                                                "; echo late' & while [ ! -e " + marker +
                                                " ]; do sleep 0.01; done; echo early")});
    auto& supervisor = make();
    supervisor.start("w1", "a");
    runningPid(next("a"));
    const auto end = exited(next("a"));
    release(go);
    EXPECT_EQ(end.status, 0);
    EXPECT_FALSE(end.stopped);
    EXPECT_TRUE(outputShows("a", "late"));
    EXPECT_TRUE(supervisor.outputTail("w1", "a", 100).ends_with("early\nlate"));
}

TEST_F(CommandSupervisorTest, StopsAndWindDownsRecordTheShellsOwnEnd) {
    enum class Action { stopWhenReady, stopDuringWindDown, none };
    struct Row {
        const char* name;
        std::string run;
        std::chrono::milliseconds grace;
        Action action;
        CommandState::Exited end;
    };
    const auto marker = (base_ / "member-ready").string();
    const Row rows[] = {
        // SIGTERM reaches the shell, whose trap exits with 143 well within the grace.
        {"own 143", "echo ready; sleep 60", 30000ms, Action::stopWhenReady, {143, false, true, {}}},
        // "ready" from the child once it runs (see ShellIgnoringTermIsKilled).
        {"grace 0 stop",
         "trap '' TERM; sh -c 'echo ready; exec sleep 60'",
         0ms,
         Action::stopWhenReady,
         {9, true, true, {}}},
        {"grace 0 wind-down", "sleep 60 & exit 0", 0ms, Action::none, {0, false, false, {}}},
        // The leftover member ignores SIGTERM, so the wind-down lasts until the kill at the deadline.
        {"stop during wind-down",
         "sh -c \"trap '' TERM; touch " + marker + "; exec sleep 60\" & while [ ! -e " + marker +
             " ]; do sleep 0.01; done; exit 7",
         2000ms,
         Action::stopDuringWindDown,
         {7, false, false, {}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(marker);
        engine_.setCommands("w1", {command("a", row.run)});
        auto& supervisor = make(row.grace);
        supervisor.start("w1", "a");
        const auto pid = runningPid(next("a"));
        if (row.action == Action::stopWhenReady) {
            ASSERT_TRUE(outputShows("a", "ready"));
            supervisor.stop("w1", "a");
        } else if (row.action == Action::stopDuringWindDown) {
            ASSERT_TRUE(becomesStopping("a"));
            supervisor.stop("w1", "a");
        }
        const auto end = exited(next("a"));
        EXPECT_EQ(end.status, row.end.status);
        EXPECT_EQ(end.signaled, row.end.signaled);
        EXPECT_EQ(end.stopped, row.end.stopped);
        EXPECT_FALSE(supervisor.isStopping("w1", "a"));
        EXPECT_FALSE(launcher_->isGroupAlive(pid));
    }
}

TEST_F(CommandSupervisorTest, LateEndOfAnOlderRunsStopLeavesTheNewerRunAlone) {
    const auto memberGate = gate("member");
    const auto secondGate = gate("second");
    // The member outlives the stop's SIGTERM and keeps the old run's stop going after its exit is recorded.
    engine_.setCommands(
        "w1", {command("a", "sh -c \"trap '' TERM; echo ready; read x < " + memberGate + "\" & sleep 60")});
    auto& supervisor = make(30000ms);
    supervisor.start("w1", "a");
    const auto firstPid = runningPid(next("a"));
    ASSERT_TRUE(outputShows("a", "ready"));
    std::jthread stopper([&] { supervisor.stop("w1", "a"); });
    const auto firstEnd = exited(next("a"));
    EXPECT_EQ(firstEnd.status, 143);
    EXPECT_TRUE(firstEnd.stopped);

    engine_.setCommands("w1", {command("a", "read x < " + secondGate + "; echo second; sh -c 'exit 5'")});
    supervisor.start("w1", "a");
    runningPid(next("a"));
    release(memberGate);
    stopper.join();
    EXPECT_FALSE(launcher_->isGroupAlive(firstPid));

    release(secondGate);
    const auto secondEnd = exited(next("a"));
    EXPECT_EQ(secondEnd.status, 5);
    EXPECT_FALSE(secondEnd.signaled);
    EXPECT_FALSE(secondEnd.stopped);
    EXPECT_EQ(supervisor.outputTail("w1", "a", 100), "second");
}

TEST_F(CommandSupervisorTest, UnknownWatchOrCommandChangesNothing) {
    engine_.setCommands("w1", {command("a", "exit 0")});
    auto& supervisor = make();
    supervisor.start("nope", "a");
    supervisor.start("w1", "nope");
    EXPECT_EQ(supervisor.state("w1", "nope"), CommandState{});
    EXPECT_EQ(states_->size(), 0u);
}

// A variable of the environment the commands of a test start with (nullopt: none), put back when it ends.
class ScopedVariable {
  public:
    ScopedVariable(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        set(value);
    }
    ~ScopedVariable() { set(old_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            setenv(name_.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

    std::string name_;
    std::optional<std::string> old_;
};

TEST_F(CommandSupervisorTest, StopWhileTheShellReadsItsProfileEndsItAtOnce) {
    // Every interactive shell here ignores SIGTERM until its start-up files are read; the profile
    // announces itself and then waits in a child (sleep) or in the shell itself (a read that blocks).
    const auto never = gate("never-opened");
    const std::string waits[] = {"sleep 60", "read x < " + never};
    std::vector<std::string> shells = {"/bin/bash", "/bin/sh", "/usr/bin/dash"};
    if (access("/usr/bin/zsh", X_OK) == 0) shells.push_back("/usr/bin/zsh");
    const auto home = base_ / "home";
    std::filesystem::create_directories(home);
    ScopedVariable scopedHome("HOME", home.string());
    constexpr auto grace = 20s;
    for (const auto& shell : shells) {
        for (const auto& wait : waits) {
            SCOPED_TRACE(shell + ", profile: " + wait);
            for (const char* profile : {".profile", ".zprofile"}) {
                std::ofstream(home / profile) << "echo profile-started\n" << wait << "\n";
            }
            engine_.setCommands("w1", {command("a", "echo command-ran; sleep 60")});
            auto& supervisor = make(grace, 1 << 20, nullptr, shell);
            const auto pid = startThenStopPromptly(supervisor, "profile-started", grace);
            const auto end = exited(next("a"));
            EXPECT_TRUE(end.stopped);
            EXPECT_EQ(end.status, SIGKILL);
            EXPECT_TRUE(end.signaled);
            EXPECT_FALSE(launcher_->isGroupAlive(pid));
            EXPECT_EQ(supervisor.outputTail("w1", "a", 100).find("command-ran"), std::string::npos)
                << "the command started although the stop came first";
        }
    }
}

TEST_F(CommandSupervisorTest, AStopWhileTheShellLendsAChildTheDefaultActionEndsItBeforeTheCommand) {
    // To start a child during its start-up, an interactive shell blocks SIGTERM, sets the default action
    // for the child to inherit, forks, ignores SIGTERM again and unblocks it: a SIGTERM sent meanwhile is
    // lost. This stand-in shell holds that moment open, then at once sets the command's trap and, unless
    // a SIGTERM ends it, runs the command.
    const auto shell = base_ / "stand-in" / "bash";
    std::filesystem::create_directories(shell.parent_path());
    std::ofstream(shell) << "#!/usr/bin/python3\n"
                            "import os, signal, time\n"
                            "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})\n"
                            "print('profile-started', flush=True)\n"
                            "time.sleep(0.1)\n"
                            "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                            "signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGTERM})\n"
                            "signal.signal(signal.SIGTERM, lambda *_: os._exit(143))\n"
                            "time.sleep(0.5)\n"
                            "print('command-ran', flush=True)\n"
                            "time.sleep(60)\n";
    std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
    engine_.setCommands("w1", {command("a", "unused")});
    constexpr auto grace = 20s;
    auto& supervisor = make(grace, 1 << 20, nullptr, shell.string());
    const auto pid = startThenStopPromptly(supervisor, "profile-started", grace);
    const auto end = exited(next("a"));
    EXPECT_TRUE(end.stopped);
    EXPECT_FALSE(launcher_->isGroupAlive(pid));
    EXPECT_EQ(supervisor.outputTail("w1", "a", 100).find("command-ran"), std::string::npos)
        << "the command started although the stop came first";
}

TEST_F(CommandSupervisorTest, ACommandThatReadsSIGTERMWhileKeepingItBlockedGetsIt) {
    // Programs that read signals through a descriptor keep them blocked with no handler for as long as
    // they run; such a command is asked to stop like any other, never killed outright. This one looks at
    // its pending signals instead of a descriptor.
    engine_.setCommands("w1", {command("a",
                                       "exec /usr/bin/python3 -c \"import signal, time\n"
                                       "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})\n"
                                       "print('ready', flush=True)\n"
                                       "while signal.SIGTERM not in signal.sigpending(): time.sleep(0.01)\n"
                                       "raise SystemExit(7)\"")});
    // In dash `exec` makes the program the shell, whose own exit is recorded.
    auto& supervisor = make(5000ms, 1 << 20, nullptr, "/usr/bin/dash");
    startThenStopPromptly(supervisor, "ready", 5000ms);
    const auto end = exited(next("a"));
    EXPECT_TRUE(end.stopped);
    EXPECT_EQ(end.status, 7);
    EXPECT_FALSE(end.signaled);
}

TEST_F(CommandSupervisorTest, AStartUpChildThatMissedTheStopsSignalIsSignalledAgain) {
    // A child the shell forks while reading its start-up files ignores SIGTERM, as its shell does, until
    // it sets its own handlers; a stop that comes in that moment is lost on it. The subshell below holds
    // that moment open for three seconds, then becomes an ordinary child holding the output open.
    const auto home = base_ / "home";
    std::filesystem::create_directories(home);
    ScopedVariable scopedHome("HOME", home.string());
    std::ofstream(home / ".profile")
        << "(trap '' TERM; echo child-ignoring; sleep 3; trap - TERM; exec sleep 60)\n";
    engine_.setCommands("w1", {command("a", "echo command-ran; sleep 60")});
    constexpr auto grace = 20s;
    auto& supervisor = make(grace);
    const auto pid = startThenStopPromptly(supervisor, "child-ignoring", grace);
    const auto end = exited(next("a"));
    EXPECT_TRUE(end.stopped);
    EXPECT_FALSE(launcher_->isGroupAlive(pid));
}

TEST_F(CommandSupervisorTest, ShellIgnoringTermIsKilled) {
    // "ready" from the child, once it runs: a shell forking a child resets its signals in it, and a
    // SIGTERM that comes just then may end the child before it ignores the signal as told.
    engine_.setCommands("w1", {command("a", "trap '' TERM; sh -c 'echo ready; exec sleep 60'")});
    auto& supervisor = make(300ms);
    supervisor.start("w1", "a");
    const auto pid = runningPid(next("a"));
    // The shell must have set its trap before the stop, or SIGTERM ends it at once.
    ASSERT_TRUE(outputShows("a", "ready"));
    supervisor.stop("w1", "a");
    const auto end = exited(next("a"));
    EXPECT_EQ(end.status, SIGKILL);
    EXPECT_TRUE(end.signaled);
    EXPECT_TRUE(end.stopped);
    EXPECT_FALSE(launcher_->isGroupAlive(pid));
}

// The log without the lines the test login home's start-up files write on standard error, which the
// shells that keep their start-up errors show before the command's own output.
std::string withoutStartupLines(const std::string& log) {
    std::string kept;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line != "profile: read" && line != "bashrc: read") kept += line + "\n";
    }
    return kept;
}

// Lets a command blocked reading `gate` go on. Opening a named pipe for writing waits for its reader, so
// the writer is a thread of its own; `finish` releases it also when the reader never came.
class GateOpener {
  public:
    explicit GateOpener(std::string gate)
        : gate_(std::move(gate)), writer_([this] { std::ofstream(gate_) << "go" << std::endl; }) {}
    void finish() {
        // A reader of our own, so a writer still waiting for one gets it.
        const int reader = ::open(gate_.c_str(), O_RDONLY | O_NONBLOCK);
        writer_.join();
        if (reader >= 0) ::close(reader);
    }

  private:
    std::string gate_;
    std::jthread writer_;
};

// The real launcher, telling each group it sent SIGTERM once the signal is out.
class TermReportingLauncher : public ProcessCommandLauncher {
  public:
    void signalGroup(std::int32_t processGroupID, int signal) override {
        ProcessCommandLauncher::signalGroup(processGroupID, signal);
        if (signal == SIGTERM) terms.push(processGroupID);
    }

    // Whether `processGroupID` was sent SIGTERM, waiting for it if not yet.
    bool termReached(std::int32_t processGroupID) {
        while (auto group = popWithin(terms)) {
            if (*group == processGroupID) return true;
        }
        return false;
    }

    Channel<std::int32_t> terms;
};

TEST_F(CommandSupervisorTest, EveryShellGivesTheCommandsOwnOutputAndKeepsTheGracePeriod) {
    struct Shell {
        std::string path;
        // How the shell ends when a stop's SIGTERM reaches it while the command runs.
        CommandState::Exited stoppedEnd;
        // What the shell says of a child that a signal ended, as it does in any script.
        bool reportsTerminatedChild = false;
    };
    const CommandState::Exited ownExit{143, false, true, {}};
    const CommandState::Exited termSignal{SIGTERM, true, true, {}};
    const Shell shells[] = {
        {"/bin/bash", ownExit},        {"/usr/bin/zsh", termSignal},    {"/usr/bin/dash", ownExit, true},
        {"/bin/sh", ownExit, true},    {"/usr/bin/ksh", ownExit, true}, {"/usr/bin/mksh", ownExit, true},
        {"/usr/bin/fish", termSignal},
    };
    // Every command is written so that the POSIX shells and fish read it alike.
    const std::string exits = "echo first $TARNWELL_TEST_PROFILE; sleep 0.1 & wait; echo last >&2; exit 3";
    // "ready" from the child once it runs (see ShellIgnoringTermIsKilled).
    const std::string runs = "sh -c 'echo ready; exec sleep 60'";
    constexpr auto grace = 2000ms;
    // As when the app starts from the desktop menu, without a terminal type.
    ScopedVariable noTerminal("TERM", std::nullopt);
    std::vector<std::string> missing;
    for (const auto& shell : shells) {
        SCOPED_TRACE(shell.path);
        if (access(shell.path.c_str(), X_OK) != 0) {
            missing.push_back(shell.path);
            continue;
        }
        const auto log = [&] { return withoutStartupLines(contents(*supervisor_->logPath("w1", "a"))); };
        const auto expectEnd = [&](const CommandState::Exited& expected) {
            const auto end = exited(next("a"));
            EXPECT_EQ(end.status, expected.status);
            EXPECT_EQ(end.signaled, expected.signaled);
            EXPECT_EQ(end.stopped, expected.stopped);
        };

        // The profile's environment, a background job and the exit code, and nothing of the shell's own.
        engine_.setCommands("w1", {command("a", exits)});
        const auto launcher = std::make_shared<TermReportingLauncher>();
        auto& supervisor = make(grace, 1 << 20, launcher, shell.path);
        supervisor.start("w1", "a");
        runningPid(next("a"));
        expectEnd({3, false, false, {}});
        EXPECT_EQ(log(), "first read\nlast\n");

        // A stop while the command runs: its SIGTERM ends the shell well before the deadline.
        engine_.setCommands("w1", {command("a", runs)});
        supervisor.start("w1", "a");
        runningPid(next("a"));
        ASSERT_TRUE(outputShows("a", "ready"));
        supervisor.stop("w1", "a");
        expectEnd(shell.stoppedEnd);
        const std::string stopped = log();
        if (shell.reportsTerminatedChild && stopped != "ready\n") {
            EXPECT_TRUE(stopped.starts_with("ready\nTerminated")) << stopped;
            EXPECT_EQ(stopped.find('\n', 6), stopped.size() - 1) << stopped;
        } else {
            EXPECT_EQ(stopped, "ready\n");
        }

        // A command that ignores SIGTERM goes on through the grace period, writes on, and is killed then.
        // "ready" comes from the child once it runs (see ShellIgnoringTermIsKilled). fish's `trap ''` is a
        // handler that does nothing, and zsh's children get the default action, so there the child ends
        // at the SIGTERM and the shell writes on. The gate opens only once the SIGTERM is out: opened
        // sooner, the signal can meet what the command starts after the gate, the `sleep` that zsh and
        // fish start with the default action, or bash's while it forks it (see ShellIgnoringTermIsKilled).
        const auto go = gate("go-" + std::filesystem::path(shell.path).filename().string());
        engine_.setCommands("w1", {command("a", "trap '' TERM; sh -c 'echo ready; cat " + go +
                                                    " > /dev/null'; echo flushed; sleep 60")});
        supervisor.start("w1", "a");
        const auto pid = runningPid(next("a"));
        ASSERT_TRUE(outputShows("a", "ready"));
        const auto began = std::chrono::steady_clock::now();
        std::jthread stopper([&] { supervisor.stop("w1", "a"); });
        EXPECT_TRUE(launcher->termReached(pid));
        GateOpener opener(go);
        stopper.join();
        const auto took = std::chrono::steady_clock::now() - began;
        opener.finish();
        EXPECT_GE(took, grace) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                               << " ms";
        expectEnd({SIGKILL, true, true, {}});
        EXPECT_EQ(log(), "ready\nflushed\n");
        EXPECT_FALSE(launcher_->isGroupAlive(pid));
    }
    if (!missing.empty()) {
        std::string names;
        for (const auto& path : missing) names += " " + path;
        GTEST_SKIP() << "not installed (scripts/install-deps installs them):" << names;
    }
}

TEST_F(CommandSupervisorTest, GroupIsWoundDownAfterTheShellExits) {
    engine_.setCommands("w1", {command("a", "sleep 60 & exit 0")});
    auto& supervisor = make();
    supervisor.start("w1", "a");
    const auto pid = runningPid(next("a"));
    const auto end = exited(next("a"));
    EXPECT_EQ(end.status, 0);
    EXPECT_FALSE(end.signaled);
    EXPECT_FALSE(end.stopped);
    EXPECT_FALSE(launcher_->isGroupAlive(pid));
}

TEST_F(CommandSupervisorTest, OutputFloodIsCutWithTheMarker) {
    engine_.setCommands("w1", {command("a", "head -c 200000 /dev/zero | tr '\\0' x")});
    auto& supervisor = make(5000ms, 4096);
    supervisor.start("w1", "a");
    runningPid(next("a"));
    EXPECT_EQ(exited(next("a")).status, 0);
    const std::string log = contents(*supervisor.logPath("w1", "a"));
    EXPECT_EQ(log.size(), 4096u + 20u);
    EXPECT_TRUE(log.ends_with("x\n[output truncated]\n")) << log.substr(log.size() - 40);
}

TEST_F(CommandSupervisorTest, MissingWorkingDirectoryFailsWithItsSentence) {
    engine_.setCommands("w1",
                        {command("a", "true", "/nonexistent/place"), command("b", "true", "/etc/hostname")});
    auto& supervisor = make();
    supervisor.start("w1", "a");
    EXPECT_EQ(next("a"),
              CommandState{CommandState::Failed{"The working directory /nonexistent/place doesn't exist."}});
    // The same failure again is no change.
    supervisor.start("w1", "a");
    supervisor.start("w1", "b");
    EXPECT_EQ(next("b"),
              CommandState{CommandState::Failed{"The working directory /etc/hostname doesn't exist."}});
}

TEST_F(CommandSupervisorTest, UnsafeIdsNeverBecomePaths) {
    engine_.setCommands("..", {command("a", "echo escaped")});
    engine_.setCommands("w1", {command("../../x", "echo escaped")});
    auto& supervisor = make();
    supervisor.start("..", "a");
    supervisor.start("w1", "../../x");
    auto first = popWithin(*states_);
    auto second = popWithin(*states_);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->state,
              CommandState{CommandState::Failed{"Watch id “..” can't be used as a folder name."}});
    EXPECT_EQ(second->state, CommandState{CommandState::Failed{
                                 "Command id “../../x” must be 1-32 lowercase letters, digits and "
                                 "hyphens, starting with a letter or digit."}});
    EXPECT_EQ(supervisor.logPath("..", "a"), std::nullopt);
    EXPECT_EQ(supervisor.logPath("a/b", "a"), std::nullopt);
    EXPECT_EQ(supervisor.logPath("w1", "../../x"), std::nullopt);
    EXPECT_EQ(supervisor.outputTail("w1", "../../x", 10), "");
    EXPECT_FALSE(std::filesystem::exists(base_ / "a.log"));
    EXPECT_FALSE(std::filesystem::exists(base_ / "x.log"));
}

TEST_F(CommandSupervisorTest, ConcurrentStopsShareOneTermination) {
    // "ready" once the child is running: a SIGTERM that came while the shell was still forking it would
    // reach the shell alone, whose trap then waits for that child until the deadline.
    engine_.setCommands("w1", {command("a", "sleep 60 & echo ready; wait")});
    auto& supervisor = make();
    supervisor.start("w1", "a");
    runningPid(next("a"));
    ASSERT_TRUE(outputShows("a", "ready"));
    {
        std::jthread one([&] { supervisor.stop("w1", "a"); });
        std::jthread two([&] { supervisor.stop("w1", "a"); });
    }
    // The shell's own end on SIGTERM: a stop that had to wait for the deadline would end in SIGKILL.
    const auto end = exited(next("a"));
    EXPECT_EQ(end.status, 143);
    EXPECT_FALSE(end.signaled);
    EXPECT_TRUE(end.stopped);
    EXPECT_EQ(states_->size(), 0u) << "the exit was recorded more than once";
    // Stopping what is not running returns at once and says nothing.
    supervisor.stop("w1", "a");
    supervisor.stop("w1", "never");
    EXPECT_EQ(states_->size(), 0u);
}

TEST_F(CommandSupervisorTest, CommandRemovedWhileRunningIsStoppedThenForgotten) {
    engine_.setCommands("w1", {command("a", "sleep 60"), command("b", "sleep 60")});
    auto& supervisor = make();
    supervisor.start("w1", "a");
    runningPid(next("a"));
    supervisor.start("w1", "b");
    runningPid(next("b"));
    const auto log = *supervisor.logPath("w1", "a");
    ASSERT_TRUE(std::filesystem::exists(log));

    engine_.setCommands("w1", {command("b", "sleep 60")});
    EXPECT_TRUE(exited(next("a")).stopped);
    EXPECT_EQ(next("a"), CommandState{});
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_EQ(supervisor.state("w1", "a"), CommandState{});
    EXPECT_TRUE(supervisor.state("w1", "b").isRunning());
}

TEST_F(CommandSupervisorTest, ReRegisteredCommandKeepsRunningWhileARemovedOneStops) {
    engine_.setCommands("w1", {command("a", "sleep 60"), command("b", "sleep 60")});
    auto& supervisor = make();
    supervisor.start("w1", "a");
    const auto pid = runningPid(next("a"));
    supervisor.start("w1", "b");
    runningPid(next("b"));

    // "a" comes back under the same id with a new command line; only "b" is gone.
    engine_.setCommands("w1", {command("a", "sleep 30")});
    EXPECT_TRUE(exited(next("b")).stopped);
    EXPECT_EQ(next("b"), CommandState{});
    EXPECT_EQ(runningPid(supervisor.state("w1", "a")), pid);
    EXPECT_FALSE(supervisor.isStopping("w1", "a"));
    EXPECT_TRUE(std::filesystem::exists(*supervisor.logPath("w1", "a")));
}

TEST(CommandSupervisorListener, OnlyAChangedWatchListStartsAReconcile) {
    const WatchChange others[] = {WatchChange::Event{}, WatchChange::AddedChanged{},
                                  WatchChange::FinishedChanged{}, WatchChange::DeliveriesChanged{}};
    const auto base = std::filesystem::temp_directory_path() / ("listener-" + std::to_string(getpid()));
    for (const auto& other : others) {
        SCOPED_TRACE(other.value.index());
        auto changes = std::make_shared<Channel<WatchChange>>();
        auto reads = std::make_shared<Channel<bool>>();
        auto proceed = std::make_shared<OneShot<bool>>();
        // Each read of the list waits for the test, which so sees what the listener had taken by then.
        CommandSupervisor supervisor(
            [reads, proceed] {
                reads->push(true);
                proceed->wait();
                return std::vector<Watch>{};
            },
            changes, std::make_shared<ProcessCommandLauncher>(), base, {}, SystemClock::shared());
        changes->push(other);
        changes->push(WatchChange::WatchesChanged{});
        EXPECT_TRUE(popWithin(*reads).has_value());
        EXPECT_EQ(changes->size(), 0u) << "the list was read for a change that was not to the list";
        proceed->resolve(true);
    }
    std::filesystem::remove_all(base);
}

TEST_F(CommandSupervisorTest, ReconcilePrunesStrayLogsAndDirectories) {
    engine_.setCommands("w1", {command("a", "exit 0"), command("gone", "exit 0")});
    auto& supervisor = make();
    supervisor.start("w1", "gone");
    runningPid(next("gone"));
    exited(next("gone"));

    const auto commands = base_ / "commands";
    std::filesystem::create_directories(commands / "old-watch");
    std::ofstream(commands / "old-watch" / "x.log") << "x";
    std::ofstream(commands / "stray-file") << "x";
    std::ofstream(commands / "w1" / "a.log") << "kept: registered";
    std::ofstream(commands / "w1" / "orphan.log") << "x";
    std::ofstream(commands / "w1" / "notes.txt") << "kept: not a log";

    engine_.setCommands("w1", {command("a", "exit 0")});
    EXPECT_EQ(next("gone"), CommandState{});
    supervisor.reconcile();
    EXPECT_FALSE(std::filesystem::exists(commands / "old-watch"));
    EXPECT_FALSE(std::filesystem::exists(commands / "stray-file"));
    EXPECT_FALSE(std::filesystem::exists(commands / "w1" / "orphan.log"));
    EXPECT_FALSE(std::filesystem::exists(commands / "w1" / "gone.log"));
    EXPECT_TRUE(std::filesystem::exists(commands / "w1" / "a.log"));
    EXPECT_TRUE(std::filesystem::exists(commands / "w1" / "notes.txt"));
}

TEST_F(CommandSupervisorTest, StopAllStopsEveryRunningCommand) {
    const std::string stubborn = "trap '' TERM; sh -c 'echo ready; exec sleep 60'";
    engine_.setCommands("w1", {command("a", stubborn), command("b", stubborn), command("c", stubborn)});
    auto& supervisor = make(300ms);
    for (const char* id : {"a", "b", "c"}) {
        supervisor.start("w1", id);
        runningPid(next(id));
    }
    for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(outputShows(id, "ready")) << id;
    supervisor.stopAll();
    for (const char* id : {"a", "b", "c"}) {
        const CommandState current = supervisor.state("w1", id);
        auto state = current.as<CommandState::Exited>();
        ASSERT_NE(state, nullptr) << id;
        EXPECT_EQ(state->status, SIGKILL) << id;
        EXPECT_TRUE(state->signaled);
        EXPECT_TRUE(state->stopped);
    }
    // Nothing runs any more: a second call returns at once.
    supervisor.stopAll();
}

TEST_F(CommandSupervisorTest, StoppingManyCommandsTakesAFixedBudgetOfThreads) {
    const std::string stubborn = "trap '' TERM; sh -c 'echo ready; exec sleep 60'";
    std::vector<WatchCommand> commands;
    for (int index = 0; index < 12; ++index)
        commands.push_back(command("c" + std::to_string(index), stubborn));
    engine_.setCommands("w1", commands);
    auto& supervisor = make(300ms);
    for (const auto& each : commands) {
        supervisor.start("w1", each.id);
        runningPid(next(each.id));
    }
    for (const auto& each : commands) ASSERT_TRUE(outputShows(each.id, "ready")) << each.id;

    // The threads that report exits are a budget of their own: the first stops may have ended their
    // commands by the time of the count, and those ends are reported meanwhile. They are left out.
    const auto threadsBesideExitReports = [] {
        std::size_t count = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name != "cmd-exit") ++count;
        }
        return count;
    };
    const std::size_t before = threadsBesideExitReports();
    std::jthread stopper([&] { supervisor.stopAll(); });
    // Each stop lasts the grace period: as many as the budget allows are under way together.
    for (std::size_t stopping = 0; stopping < CommandSupervisor::stopJobs;) {
        const auto activity = popWithin(*activity_);
        ASSERT_TRUE(activity.has_value());
        if (activity->kind == CommandActivity::Kind::stopping) ++stopping;
    }
    const std::size_t during = threadsBesideExitReports();
    // The stopper, and no more than the budget of stops.
    EXPECT_LE(during, before + 1 + CommandSupervisor::stopJobs);
    stopper.join();
    for (const auto& each : commands) {
        const CommandState current = supervisor.state("w1", each.id);
        const auto* state = current.as<CommandState::Exited>();
        ASSERT_NE(state, nullptr) << each.id;
        EXPECT_TRUE(state->stopped) << each.id;
    }
}

// A launched command whose exit cannot be learned, as when something else in the process reaped it.
class LostExitCommand : public LaunchedCommand {
  public:
    std::int32_t pid() const override { return 4'000'000; }
    std::shared_ptr<Channel<std::string>> output() const override { return output_; }
    SignalHandling signalHandling(int) const override { return SignalHandling::takesEffect; }
    void signal(int) override {}
    std::optional<CommandExitStatus> waitForExit(std::stop_token stop) override {
        if (!gate.wait(stop)) return std::nullopt;
        throw Error("Couldn't learn how process 4000000 ended: No child processes.");
    }
    void setReadyHandler(std::function<void()> ready) override {
        std::lock_guard lock(mutex_);
        ready_ = std::move(ready);
        if (ready_) ready_();
    }
    void exit() {
        gate.resolve(true);
        std::lock_guard lock(mutex_);
        if (ready_) ready_();
    }

    OneShot<bool> gate;

  private:
    std::mutex mutex_;
    std::function<void()> ready_;
    std::shared_ptr<Channel<std::string>> output_ = [] {
        auto channel = std::make_shared<Channel<std::string>>();
        channel->close();
        return channel;
    }();
};

class LostExitLauncher : public CommandLauncher {
  public:
    std::shared_ptr<LaunchedCommand> launch(const CommandLaunchRequest&) override { return command; }
    void signalGroup(std::int32_t, int) override { command->exit(); }
    bool isGroupAlive(std::int32_t) override { return false; }

    std::shared_ptr<LostExitCommand> command = std::make_shared<LostExitCommand>();
};

TEST_F(CommandSupervisorTest, LostExitIsAFailureAndStopStillReturns) {
    engine_.setCommands("w1", {command("a", "sleep 60")});
    auto launcher = std::make_shared<LostExitLauncher>();
    auto& supervisor = make(5000ms, 1 << 20, launcher);
    supervisor.start("w1", "a");
    runningPid(next("a"));
    supervisor.stop("w1", "a");
    EXPECT_EQ(
        next("a"),
        CommandState{CommandState::Failed{"Couldn't learn how process 4000000 ended: No child processes."}});
}

// Holds every launch until the test lets it go, then launches for real.
class SlowLauncher : public CommandLauncher {
  public:
    std::shared_ptr<LaunchedCommand> launch(const CommandLaunchRequest& request) override {
        entered.resolve(true);
        released.wait();
        ++launches;
        return real.launch(request);
    }
    void signalGroup(std::int32_t group, int signal) override { real.signalGroup(group, signal); }
    bool isGroupAlive(std::int32_t group) override { return real.isGroupAlive(group); }

    OneShot<bool> entered;
    OneShot<bool> released;
    std::atomic<int> launches = 0;
    ProcessCommandLauncher real;
};

TEST_F(CommandSupervisorTest, AStartInProgressBlocksNoReaderAndARacingStartLaunchesNothing) {
    engine_.setCommands("w1", {command("a", "exec sleep 60")});
    auto launcher = std::make_shared<SlowLauncher>();
    auto& supervisor = make(5000ms, 1 << 20, launcher);
    std::jthread first([&] { supervisor.start("w1", "a"); });
    ASSERT_TRUE(launcher->entered.waitFor(awaitLimit).has_value());
    std::jthread second([&] { supervisor.start("w1", "a"); });

    // While the spawn is under way, readers get the state as it was instead of waiting for the lock.
    std::promise<CommandState> read;
    auto state = read.get_future();
    std::jthread reader([&] { read.set_value(supervisor.state("w1", "a")); });
    const bool answered = state.wait_for(awaitLimit) == std::future_status::ready;
    launcher->released.resolve(true);
    ASSERT_TRUE(answered) << "reading the state waited for the launch";
    EXPECT_EQ(state.get(), CommandState{});

    first.join();
    second.join();
    runningPid(next("a"));
    EXPECT_EQ(launcher->launches, 1);
    EXPECT_TRUE(supervisor.state("w1", "a").isRunning());
}

// Fails its first launch with something no handler expects, then launches for real.
class FailingOnceLauncher : public CommandLauncher {
  public:
    std::shared_ptr<LaunchedCommand> launch(const CommandLaunchRequest& request) override {
        if (!failed.exchange(true)) throw 42;
        return real.launch(request);
    }
    void signalGroup(std::int32_t group, int signal) override { real.signalGroup(group, signal); }
    bool isGroupAlive(std::int32_t group) override { return real.isGroupAlive(group); }

    std::atomic<bool> failed = false;
    ProcessCommandLauncher real;
};

TEST_F(CommandSupervisorTest, AStartThatThrowsLeavesTheNextStartFree) {
    engine_.setCommands("w1", {command("a", "exec sleep 60")});
    auto& supervisor = make(5000ms, 1 << 20, std::make_shared<FailingOnceLauncher>());
    EXPECT_ANY_THROW(supervisor.start("w1", "a"));

    std::promise<void> started;
    auto done = started.get_future();
    std::jthread second([&] {
        supervisor.start("w1", "a");
        started.set_value();
    });
    ASSERT_EQ(done.wait_for(awaitLimit), std::future_status::ready)
        << "the second start waited for the first";
    runningPid(next("a"));
}

// Threads of the process other than the short-lived ones a start or a stop may leave behind.
std::size_t lastingThreads() {
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name != "cmd-reconcile" && name != "cmd-stop" && name != "cmd-stopall") ++count;
    }
    return count;
}

TEST_F(CommandSupervisorTest, RunningCommandsCostNoThreadEach) {
    std::vector<WatchCommand> commands;
    for (int index = 0; index < 8; ++index) {
        // Outlasts the test however slowly the machine's login shells start: an exit would bring its
        // reporting thread.
        commands.push_back(command("c" + std::to_string(index), "echo ready; exec sleep 3600"));
    }
    engine_.setCommands("w1", commands);
    auto& supervisor = make(5000ms);
    auto startAndAwaitOutput = [&](const std::string& id) {
        supervisor.start("w1", id);
        runningPid(next(id));
        EXPECT_TRUE(outputShows(id, "ready"));
    };
    startAndAwaitOutput("c0");
    const std::size_t withOne = lastingThreads();
    for (int index = 1; index < 8; ++index) startAndAwaitOutput("c" + std::to_string(index));
    // The shared worker threads that start and stop the commands come and go with the work (one more may be
    // busy, or one fewer left, at either count); a thread held per running command would be seven more.
    EXPECT_LE(lastingThreads(), withOne + 1);
}

}  // namespace
}  // namespace tarnwell
