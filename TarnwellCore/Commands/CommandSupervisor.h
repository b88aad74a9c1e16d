#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "TarnwellCore/Commands/CommandActivity.h"
#include "TarnwellCore/Commands/CommandExitStatus.h"
#include "TarnwellCore/Commands/CommandLaunchRequest.h"
#include "TarnwellCore/Commands/CommandLauncher.h"
#include "TarnwellCore/Commands/CommandOutputPump.h"
#include "TarnwellCore/Commands/CommandState.h"
#include "TarnwellCore/Commands/CommandStateChange.h"
#include "TarnwellCore/Model/Watch.h"
#include "TarnwellCore/Model/WatchChange.h"
#include "TarnwellCore/Model/WatchCommand.h"
#include "TarnwellCore/Support/Broadcaster.h"
#include "TarnwellCore/Support/Channel.h"
#include "TarnwellCore/Support/Clock.h"
#include "TarnwellCore/Support/OneShot.h"
#include "TarnwellCore/Support/Task.h"
#include "TarnwellCore/Support/WorkerPool.h"

namespace tarnwell {

// Runs the commands that agents register on watches, each in the user's login shell in a process group
// of its own, with its merged output in a capped log under `commands/<watch id>/<command id>.log`.
// Records and announces the state of every command it started, stops whole groups (SIGTERM, a grace
// period, SIGKILL; a shell still reading its start-up files, which ignores SIGTERM, gets SIGKILL at once,
// but only until the command itself has begun), and keeps its entries and logs in line with the watch
// list.
//
// A monitor object: one mutex guards the entry table; every wait (for the watch list, a process, a stop,
// a sleep) and every slow step of a start (the log file, the spawn) happens with it released. Threads are
// a fixed budget, not a cost per command: one output thread writes every run's output to its log as the
// launcher reports it ready, and small pools report exits and wind down leftover groups, stop runs, and
// remove entries. The change listener runs on a task. The supervisor owns and stops all of them when it
// is destroyed; commands still running then are left running.
class CommandSupervisor {
  public:
    static constexpr std::chrono::steady_clock::duration defaultStopGracePeriod = std::chrono::seconds(5);
    static constexpr std::int64_t defaultOutputByteLimit = 10 * 1024 * 1024;
    // How long an exit waits for output written just before the end to reach the log.
    static constexpr std::chrono::steady_clock::duration defaultOutputDrainTimeout = std::chrono::seconds(1);
    // Exits reported at the same time; each may wait up to the stop grace period for a leftover group.
    static constexpr std::size_t exitThreads = 4;
    // Stops under way at once; each takes up to the stop grace period. More wait their turn.
    static constexpr std::size_t stopJobs = 8;
    // Removals and reconciles under way at once. A removal waits for its stop, which runs in the stop
    // pool, so neither pool can fill up with jobs waiting on its own queue.
    static constexpr std::size_t choreJobs = 8;

    // The watch engine's current list of all watches.
    using WatchList = std::function<std::vector<Watch>()>;

    // `changes` is a subscription to the watch engine's change stream; every `watchesChanged` makes the
    // supervisor reconcile. `environment` is read for "SHELL" only; without it the user's shell from the
    // password database runs the commands, else /bin/sh.
    CommandSupervisor(WatchList watches, std::shared_ptr<Channel<WatchChange>> changes,
                      std::shared_ptr<CommandLauncher> launcher, const std::filesystem::path& baseDirectory,
                      const std::map<std::string, std::string>& environment, std::shared_ptr<Clock> clock,
                      std::chrono::steady_clock::duration stopGracePeriod = defaultStopGracePeriod,
                      std::int64_t outputByteLimit = defaultOutputByteLimit,
                      std::chrono::steady_clock::duration outputDrainTimeout = defaultOutputDrainTimeout);
    ~CommandSupervisor();

    CommandSupervisor(const CommandSupervisor&) = delete;
    CommandSupervisor& operator=(const CommandSupervisor&) = delete;

    // The log of a command; nullopt for ids that cannot be a path component (a damaged or crafted watch
    // list must not reach outside the commands directory). Nothing is created.
    std::optional<std::filesystem::path> logPath(const std::string& watchID,
                                                 const std::string& commandID) const;

    // A new stream of every state change recorded from now on, in the order recorded.
    std::shared_ptr<Channel<CommandStateChange>> stateChanges();

    // A new stream of what the state stream does not carry: output reaching a log, and runs that begin
    // to stop. Lets a reader of `outputTail` or `isStopping` wait for a change instead of asking again.
    std::shared_ptr<Channel<CommandActivity>> activity();

    CommandState state(const std::string& watchID, const std::string& commandID) const;

    // Running, and either being stopped or having its leftover group wound down after the shell exited.
    bool isStopping(const std::string& watchID, const std::string& commandID) const;

    // Starts the command unless it runs; the outcome shows in its state (running or failed). Does
    // nothing when the watch or the command is unknown.
    void start(const std::string& watchID, const std::string& commandID);

    CommandLaunchRequest launchRequest(const WatchCommand& command) const;

    // Stops the run and returns once its exit is recorded; concurrent stops of one run share one
    // termination. Returns at once when the command is not running.
    void stop(const std::string& watchID, const std::string& commandID);

    // Stops every command running now, all at the same time, and returns when all are done.
    void stopAll();

    // Stops and forgets entries whose command or watch is gone, and deletes logs that belong to nothing.
    void reconcile();

    // The cleaned last `lines` lines of the command's log; "" when there is none.
    std::string outputTail(const std::string& watchID, const std::string& commandID,
                           std::int64_t lines) const;

  private:
    struct Key {
        std::string watchID;
        std::string commandID;
        friend auto operator<=>(const Key&, const Key&) = default;
    };

    // One start's output and exit, shared by its entry and the output thread.
    struct Run {
        Key key;
        std::int64_t generation = 0;
        // Writes the run's output to its log until end of file, which a descendant that left the group
        // may hold off long after the exit. Stopped when the run is stopped, replaced or removed.
        std::shared_ptr<CommandOutputPump> pump;
        // Settled when the exit waiter is done, whether it reported the exit or was stopped.
        std::shared_ptr<OneShot<bool>> exitDone = std::make_shared<OneShot<bool>>();
    };

    struct Entry {
        CommandState state;
        std::int64_t generation = 0;
        // From the launch until the exit is recorded.
        std::shared_ptr<LaunchedCommand> process;
        std::shared_ptr<Run> run;
        bool stopping = false;
        WorkerPool::Done stop;
        bool leaderExited = false;
    };

    // A validated command, ready to launch.
    struct StartPlan {
        Key key;
        std::int64_t generation = 0;
        WatchCommand command;
    };

    // How a run ended: the shell's status, or why it could not be learned.
    using ExitOutcome = std::variant<CommandExitStatus, std::string>;

    // Queues a job on one of the supervisor's pools; after destruction began it queues nothing and gives
    // a settled `Done`.
    WorkerPool::Done spawnLocked(WorkerPool& pool, std::string name, WorkerPool::Job job);
    void setEntryLocked(const Key& key, Entry entry);
    Entry* findLocked(const Key& key);
    void recordFailureLocked(const Key& key, std::int64_t generation, std::string message);

    // The parts of a start, in order. `openLog` and `launch` record their own failure and give null.
    std::optional<WatchCommand> findCommand(const Key& key) const;
    bool reserveStart(const Key& key, std::unique_lock<std::mutex>& lock);
    void finishStart(const Key& key);
    std::optional<std::string> validationFailure(const Key& key, const WatchCommand& command) const;
    std::shared_ptr<CommandLogWriter> openLog(const StartPlan& plan);
    std::shared_ptr<LaunchedCommand> launch(const StartPlan& plan);
    void recordRunning(const StartPlan& plan, const std::shared_ptr<LaunchedCommand>& process,
                       std::shared_ptr<CommandLogWriter> writer);

    // The output thread: serves the runs whose commands said they were ready.
    void serveOutput(std::stop_token stop);
    void queueExitWaiter(const std::shared_ptr<Run>& run, std::shared_ptr<LaunchedCommand> process);
    void runExitWaiter(const Run& run, std::shared_ptr<LaunchedCommand> process, std::stop_token stop);
    void leaderExited(const Key& key, std::int64_t generation, std::int32_t pid, std::stop_token stop);
    // Waits until the group is gone or the deadline passed, then kills what is left. `repeatTerm` sends
    // the group SIGTERM again at each look (see terminate).
    void waitForGroupExit(std::int32_t pid, std::chrono::steady_clock::time_point deadline,
                          std::stop_token stop, bool repeatTerm = false);
    void exitReported(const Key& key, std::int64_t generation, ExitOutcome outcome);
    void stopEntry(const Key& key, std::stop_token stop);
    // Starts the stop of a running entry, or joins the one under way; null when there is nothing to stop
    // or `stop` came first.
    WorkerPool::Done beginStop(const Key& key, std::stop_token stop);
    void terminate(const Key& key, std::int64_t generation, std::stop_token stop);
    // SIGKILL for a shell that ignores SIGTERM before the command has begun, also once it lets through a
    // SIGTERM it held back for a moment; true when it did.
    static bool killIfIgnoringTerm(LaunchedCommand& process);
    // Waits for the exit waiter of a run being stopped until the deadline; true when it finished.
    // `killedInStartUp` says whether the shell was killed while still starting, and is set if it is now.
    bool awaitStoppedExit(LaunchedCommand& process, std::int32_t pid, OneShot<bool>& exitDone,
                          std::chrono::steady_clock::time_point deadline, bool& killedInStartUp,
                          std::stop_token stop);
    // How often a stop looks at the group: a tenth of the grace period, at most 50 ms.
    std::chrono::steady_clock::duration pollInterval() const;
    void removeEntryLocked(const Key& key, std::int64_t generation);
    void stopPumpLocked(const Key& key, std::int64_t generation);
    void removeEntry(const Key& key, std::int64_t generation);
    void pruneLogsLocked(const std::set<Key>& keep, const std::set<std::string>& watchIDs);
    void listen(std::stop_token stop);

    const WatchList watches_;
    const std::shared_ptr<Channel<WatchChange>> changes_;
    const std::shared_ptr<CommandLauncher> launcher_;
    const std::filesystem::path commandsDirectory_;
    const std::string shell_;
    const std::shared_ptr<Clock> clock_;
    const std::chrono::steady_clock::duration stopGracePeriod_;
    const std::int64_t outputByteLimit_;
    const std::chrono::steady_clock::duration outputDrainTimeout_;

    Broadcaster<CommandStateChange> broadcaster_;
    Broadcaster<CommandActivity> activity_;

    mutable std::mutex mutex_;
    std::map<Key, Entry> entries_;
    // Start attempts so far; each attempt's entry carries its own value, so late events of an earlier run
    // never touch a later one.
    std::int64_t generation_ = 0;
    bool closing_ = false;
    // Keys whose start is between its checks and its recorded outcome, with the lock released.
    std::set<Key> starting_;
    std::condition_variable_any startFinished_;

    // Runs whose command said it is ready; drained by the output thread.
    const std::shared_ptr<Channel<std::weak_ptr<Run>>> readyRuns_ =
        std::make_shared<Channel<std::weak_ptr<Run>>>();
    WorkerPool exitPool_{"cmd-exit", exitThreads};
    WorkerPool stops_{"cmd-stop", stopJobs};
    WorkerPool chores_{"cmd-chores", choreJobs};
    Task outputThread_;
    Task listener_;
};

}  // namespace tarnwell
