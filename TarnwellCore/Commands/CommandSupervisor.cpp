#include "TarnwellCore/Commands/CommandSupervisor.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <system_error>
#include <thread>
#include <utility>

#include "TarnwellCore/Commands/CommandLogWriter.h"
#include "TarnwellCore/Commands/CommandOutputTail.h"
#include "TarnwellCore/Commands/LoginShell.h"

namespace tarnwell {

namespace {

// Watch ids come from "watches.json"; one that is empty, a dot name or holds a separator or NUL would
// place the log outside its own directory.
bool isSafeWatchID(const std::string& id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
           id.find('\0') == std::string::npos;
}

// False when the time runs out first or the duration is not positive.
bool waitFor(OneShot<bool>& done, std::chrono::steady_clock::duration duration, std::stop_token stop) {
    if (duration <= std::chrono::steady_clock::duration::zero()) return false;
    return done.waitFor(duration, std::move(stop)).has_value();
}

}  // namespace

CommandSupervisor::CommandSupervisor(WatchList watches, std::shared_ptr<Channel<WatchChange>> changes,
                                     std::shared_ptr<CommandLauncher> launcher,
                                     const std::filesystem::path& baseDirectory,
                                     const std::map<std::string, std::string>& environment,
                                     std::shared_ptr<Clock> clock,
                                     std::chrono::steady_clock::duration stopGracePeriod,
                                     std::int64_t outputByteLimit,
                                     std::chrono::steady_clock::duration outputDrainTimeout)
    : watches_(std::move(watches)),
      changes_(std::move(changes)),
      launcher_(std::move(launcher)),
      commandsDirectory_(baseDirectory / "commands"),
      shell_(loginShell(environment, userShellFromPasswordDatabase())),
      clock_(std::move(clock)),
      stopGracePeriod_(std::max(stopGracePeriod, std::chrono::steady_clock::duration::zero())),
      outputByteLimit_(std::max<std::int64_t>(outputByteLimit, 0)),
      outputDrainTimeout_(outputDrainTimeout) {
    outputThread_ = Task("cmd-output", [this](std::stop_token stop) { serveOutput(stop); });
    // Last: the listener calls into the members above.
    if (changes_) listener_ = Task("cmd-listener", [this](std::stop_token stop) { listen(stop); });
}

CommandSupervisor::~CommandSupervisor() {
    listener_.requestStop();
    listener_.join();
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    // Removals first: they wait for stops, which end as soon as they are asked.
    chores_.stopAll();
    stops_.stopAll();
    exitPool_.stopAll();
    outputThread_.requestStop();
    outputThread_.join();
    broadcaster_.finish();
    activity_.finish();
}

std::optional<std::filesystem::path> CommandSupervisor::logPath(const std::string& watchID,
                                                                const std::string& commandID) const {
    if (!isSafeWatchID(watchID) || !WatchCommand::isValidID(commandID)) return std::nullopt;
    return commandsDirectory_ / watchID / (commandID + ".log");
}

std::shared_ptr<Channel<CommandStateChange>> CommandSupervisor::stateChanges() {
    return broadcaster_.subscribe();
}

std::shared_ptr<Channel<CommandActivity>> CommandSupervisor::activity() {
    return activity_.subscribe();
}

CommandState CommandSupervisor::state(const std::string& watchID, const std::string& commandID) const {
    std::lock_guard lock(mutex_);
    auto entry = entries_.find(Key{watchID, commandID});
    return entry == entries_.end() ? CommandState{} : entry->second.state;
}

bool CommandSupervisor::isStopping(const std::string& watchID, const std::string& commandID) const {
    std::lock_guard lock(mutex_);
    auto entry = entries_.find(Key{watchID, commandID});
    if (entry == entries_.end()) return false;
    return entry->second.state.isRunning() && (entry->second.stopping || entry->second.leaderExited);
}

CommandLaunchRequest CommandSupervisor::launchRequest(const WatchCommand& command) const {
    return loginShellRequest(shell_, command.run, command.workingDirectory);
}

WorkerPool::Done CommandSupervisor::spawnLocked(WorkerPool& pool, std::string name, WorkerPool::Job job) {
    if (closing_) {
        auto done = std::make_shared<OneShot<bool>>();
        done->resolve(false);
        return done;
    }
    return pool.submitTracked(std::move(name), std::move(job));
}

CommandSupervisor::Entry* CommandSupervisor::findLocked(const Key& key) {
    auto entry = entries_.find(key);
    return entry == entries_.end() ? nullptr : &entry->second;
}

void CommandSupervisor::setEntryLocked(const Key& key, Entry entry) {
    auto existing = entries_.find(key);
    const bool changed = existing == entries_.end() || existing->second.state != entry.state;
    // A new run of the command: the old run's output no longer has a log to go to.
    if (existing != entries_.end() && existing->second.generation != entry.generation &&
        existing->second.run) {
        existing->second.run->pump->stop();
    }
    CommandState state = entry.state;
    entries_.insert_or_assign(key, std::move(entry));
    // Announced under the lock, so the stream carries changes in the order they were recorded.
    if (changed) broadcaster_.send(CommandStateChange{key.watchID, key.commandID, std::move(state)});
}

void CommandSupervisor::recordFailureLocked(const Key& key, std::int64_t generation, std::string message) {
    Entry entry;
    entry.state = CommandState::Failed{std::move(message)};
    entry.generation = generation;
    setEntryLocked(key, std::move(entry));
}

void CommandSupervisor::start(const std::string& watchID, const std::string& commandID) {
    const Key key{watchID, commandID};
    {
        std::lock_guard lock(mutex_);
        if (auto entry = findLocked(key); entry && entry->state.isRunning()) return;
    }
    const auto command = findCommand(key);
    if (!command) return;

    StartPlan plan{key, 0, *command};
    {
        std::unique_lock lock(mutex_);
        if (!reserveStart(key, lock)) return;
        // Every attempt gets its number when it begins, so an older attempt's late events never touch it.
        plan.generation = ++generation_;
    }
    // From the reservation to the recorded outcome the key is held: a second start of the same command
    // waits for this one, and the run's exit is waited for only once the entry says `running`. The key is
    // given back however this ends, an exception included, so no later start waits for ever.
    struct Reservation {
        CommandSupervisor& supervisor;
        const Key& key;
        ~Reservation() { supervisor.finishStart(key); }
    } reservation{*this, key};
    if (auto failure = validationFailure(key, plan.command)) {
        std::lock_guard lock(mutex_);
        recordFailureLocked(key, plan.generation, std::move(*failure));
    } else if (auto writer = openLog(plan)) {
        auto process = launch(plan);
        if (process) recordRunning(plan, process, std::move(writer));
    }
}

std::optional<WatchCommand> CommandSupervisor::findCommand(const Key& key) const {
    const std::vector<Watch> watches = watches_();
    auto watch =
        std::find_if(watches.begin(), watches.end(), [&](const Watch& w) { return w.id == key.watchID; });
    if (watch == watches.end()) return std::nullopt;
    auto command = std::find_if(watch->commands.begin(), watch->commands.end(),
                                [&](const WatchCommand& c) { return c.id == key.commandID; });
    if (command == watch->commands.end()) return std::nullopt;
    return *command;
}

bool CommandSupervisor::reserveStart(const Key& key, std::unique_lock<std::mutex>& lock) {
    // A concurrent start may have launched while the list was read, or may be launching now.
    startFinished_.wait(lock, [&] { return !starting_.contains(key); });
    if (auto entry = findLocked(key); entry && entry->state.isRunning()) return false;
    starting_.insert(key);
    return true;
}

void CommandSupervisor::finishStart(const Key& key) {
    {
        std::lock_guard lock(mutex_);
        starting_.erase(key);
    }
    startFinished_.notify_all();
}

std::optional<std::string> CommandSupervisor::validationFailure(const Key& key,
                                                                const WatchCommand& command) const {
    if (!isSafeWatchID(key.watchID)) {
        return "Watch id “" + key.watchID + "” can't be used as a folder name.";
    }
    if (!WatchCommand::isValidID(key.commandID)) {
        return "Command id “" + key.commandID +
               "” must be 1-32 lowercase letters, digits and hyphens, starting with a letter or digit.";
    }
    std::error_code directoryError;
    if (!std::filesystem::is_directory(command.workingDirectory, directoryError)) {
        return "The working directory " + command.workingDirectory + " doesn't exist.";
    }
    return std::nullopt;
}

std::shared_ptr<CommandLogWriter> CommandSupervisor::openLog(const StartPlan& plan) {
    const std::filesystem::path log = *logPath(plan.key.watchID, plan.key.commandID);
    try {
        // Owns the log's descriptor from here on, also when the command never runs.
        return std::make_shared<CommandLogWriter>(createLogFile(log), outputByteLimit_);
    } catch (const std::system_error& error) {
        std::lock_guard lock(mutex_);
        recordFailureLocked(plan.key, plan.generation,
                            "Couldn't create the log " + log.string() + ": " + error.code().message());
        return nullptr;
    }
}

std::shared_ptr<LaunchedCommand> CommandSupervisor::launch(const StartPlan& plan) {
    try {
        return launcher_->launch(launchRequest(plan.command));
    } catch (const std::exception& error) {
        std::lock_guard lock(mutex_);
        recordFailureLocked(plan.key, plan.generation, error.what());
        return nullptr;
    }
}

void CommandSupervisor::recordRunning(const StartPlan& plan, const std::shared_ptr<LaunchedCommand>& process,
                                      std::shared_ptr<CommandLogWriter> writer) {
    auto run = std::make_shared<Run>();
    run->key = plan.key;
    run->generation = plan.generation;
    run->pump = std::make_shared<CommandOutputPump>(process, std::move(writer), [this, key = plan.key] {
        activity_.send(CommandActivity{key.watchID, key.commandID, CommandActivity::Kind::output});
    });

    std::lock_guard lock(mutex_);
    Entry entry;
    entry.state = CommandState::Running{process->pid(), clock_->now()};
    entry.generation = plan.generation;
    entry.process = process;
    entry.run = run;
    setEntryLocked(plan.key, std::move(entry));

    // Only references that own nothing: the command lives as long as its entry and pump say. Set under the
    // lock that recorded `running`, so the exit is looked for only once the entry says so.
    std::weak_ptr<Run> weakRun = run;
    process->setReadyHandler([ready = readyRuns_, weakRun] { ready->push(weakRun); });

    // If the watch or the command went away while the list was read, this stops and forgets the new run.
    spawnLocked(chores_, "cmd-reconcile", [this](std::stop_token) { reconcile(); });
}

void CommandSupervisor::serveOutput(std::stop_token stop) {
    while (auto ready = readyRuns_->pop(stop)) {
        auto run = ready->lock();
        if (!run) continue;
        if (auto process = run->pump->serve()) queueExitWaiter(run, std::move(process));
    }
}

void CommandSupervisor::queueExitWaiter(const std::shared_ptr<Run>& run,
                                        std::shared_ptr<LaunchedCommand> process) {
    const bool queued = exitPool_.submit([this, run, process](std::stop_token stop) {
        runExitWaiter(*run, process, stop);
        run->exitDone->resolve(true);
    });
    if (!queued) run->exitDone->resolve(false);
}

void CommandSupervisor::runExitWaiter(const Run& run, std::shared_ptr<LaunchedCommand> process,
                                      std::stop_token stop) {
    ExitOutcome outcome;
    try {
        auto status = process->waitForExit(stop);
        if (!status) return;
        outcome = *status;
    } catch (const std::exception& error) {
        // The shell is gone but its status was lost: report that, never a made-up success.
        outcome = std::string(error.what());
    }
    leaderExited(run.key, run.generation, process->pid(), stop);
    run.pump->waitUntilDone(outputDrainTimeout_, stop);
    if (stop.stop_requested()) return;
    exitReported(run.key, run.generation, std::move(outcome));
}

void CommandSupervisor::leaderExited(const Key& key, std::int64_t generation, std::int32_t pid,
                                     std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        Entry* entry = findLocked(key);
        // While a stop is under way, the stop ends the group.
        if (!entry || entry->generation != generation || !entry->state.isRunning() || entry->stopping) return;
        entry->leaderExited = true;
        activity_.send(CommandActivity{key.watchID, key.commandID, CommandActivity::Kind::stopping});
    }
    if (!launcher_->isGroupAlive(pid)) return;
    const auto deadline = clock_->monotonicNow() + stopGracePeriod_;
    launcher_->signalGroup(pid, SIGTERM);
    waitForGroupExit(pid, deadline, stop);
}

void CommandSupervisor::waitForGroupExit(std::int32_t pid, std::chrono::steady_clock::time_point deadline,
                                         std::stop_token stop, bool repeatTerm) {
    const auto interval = pollInterval();
    while (launcher_->isGroupAlive(pid) && clock_->monotonicNow() < deadline) {
        if (!clock_->sleepFor(interval, stop) && stop.stop_requested()) return;
        if (repeatTerm && launcher_->isGroupAlive(pid)) launcher_->signalGroup(pid, SIGTERM);
    }
    if (launcher_->isGroupAlive(pid)) launcher_->signalGroup(pid, SIGKILL);
}

void CommandSupervisor::exitReported(const Key& key, std::int64_t generation, ExitOutcome outcome) {
    std::lock_guard lock(mutex_);
    Entry* found = findLocked(key);
    if (!found || found->generation != generation || !found->state.isRunning()) return;
    Entry entry = *found;
    if (auto* status = std::get_if<CommandExitStatus>(&outcome)) {
        entry.state = CommandState::Exited{status->status, status->signaled, entry.stopping, clock_->now()};
    } else {
        entry.state = CommandState::Failed{std::get<std::string>(std::move(outcome))};
    }
    entry.process.reset();
    setEntryLocked(key, std::move(entry));
}

void CommandSupervisor::stop(const std::string& watchID, const std::string& commandID) {
    stopEntry(Key{watchID, commandID}, {});
}

void CommandSupervisor::stopEntry(const Key& key, std::stop_token stop) {
    if (auto done = beginStop(key, stop)) done->wait(stop);
}

WorkerPool::Done CommandSupervisor::beginStop(const Key& key, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // A start under way decides first whether there is anything to stop.
    if (!startFinished_.wait(lock, stop, [&] { return !starting_.contains(key); })) return nullptr;
    Entry* entry = findLocked(key);
    if (!entry || !entry->state.isRunning()) return nullptr;
    if (!entry->stop) {
        const std::int64_t generation = entry->generation;
        // Created and stored under one lock, so a second stop always finds it and shares it.
        entry->stop = spawnLocked(stops_, "cmd-stop", [this, key, generation](std::stop_token taskStop) {
            terminate(key, generation, taskStop);
        });
    }
    return entry->stop;
}

void CommandSupervisor::terminate(const Key& key, std::int64_t generation, std::stop_token stop) {
    std::shared_ptr<OneShot<bool>> exit;
    std::shared_ptr<LaunchedCommand> process;
    bool windingDown = false;
    std::int32_t pid = 0;
    std::chrono::steady_clock::time_point deadline;
    bool killedInStartUp = false;
    {
        std::lock_guard lock(mutex_);
        Entry* entry = findLocked(key);
        if (!entry || entry->generation != generation || !entry->process || !entry->run) return;
        exit = entry->run->exitDone;
        windingDown = entry->leaderExited;
        if (!windingDown) {
            // Set before the signal and under the lock that `leaderExited` is read under, so only one of
            // the two paths ever signals a run.
            entry->stopping = true;
            process = entry->process;
            pid = process->pid();
            deadline = clock_->monotonicNow() + stopGracePeriod_;
            activity_.send(CommandActivity{key.watchID, key.commandID, CommandActivity::Kind::stopping});
        }
    }
    if (windingDown) {
        // The shell exited by itself and its group is being wound down already.
        exit->wait(stop);
    } else {
        // Killed first, so it starts nothing more that the group's SIGTERM would miss. Outside the lock:
        // finding out may wait for the shell a moment.
        // When the shell was still reading its start-up files, the command never began, and a child the
        // shell forked just then ignored SIGTERM as its shell did until it set its own handlers, so the
        // signal may have been lost on it: such a group is sent SIGTERM again at each look.
        killedInStartUp = killIfIgnoringTerm(*process);
        launcher_->signalGroup(pid, SIGTERM);
        const bool finished = awaitStoppedExit(*process, pid, *exit, deadline, killedInStartUp, stop);
        if (stop.stop_requested()) return;
        if (finished) {
            waitForGroupExit(pid, deadline, stop, killedInStartUp);
        } else {
            launcher_->signalGroup(pid, SIGKILL);
        }
        exit->wait(stop);
    }
    if (stop.stop_requested()) return;
    std::lock_guard lock(mutex_);
    stopPumpLocked(key, generation);
}

bool CommandSupervisor::killIfIgnoringTerm(LaunchedCommand& process) {
    // Every interactive shell ignores SIGTERM while it reads its start-up files, before the command it
    // was started for has begun: it never acts on the stop's, and waiting for the deadline gains nothing.
    // Once the command has begun (the shell wrote its begin marker), a SIGTERM it ignores is the
    // command's own choice (`trap '' TERM`), and the stop keeps its promise: SIGTERM, the grace period,
    // then SIGKILL.
    // While it lends a child the default action a shell holds SIGTERM back, and what becomes of one sent
    // then is decided when it lets it through: ignored again during its start-up, its trap's once the
    // command runs. That moment is short; the decision waits for it. A program that holds the signal back
    // for longer reads it some other way (a signal descriptor, sigwait) and gets it like any other.
    constexpr int heldBackLooks = 200;
    auto handling = process.signalHandling(SIGTERM);
    for (int look = 0; handling == SignalHandling::heldBack && look < heldBackLooks; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        handling = process.signalHandling(SIGTERM);
    }
    if (handling != SignalHandling::ignored) return false;
    // Asked after the look: the shell sets its trap before it writes the marker, so one that ignored
    // SIGTERM at the look and had not written the marker since was still starting.
    if (process.commandHasBegun()) return false;
    process.signal(SIGKILL);
    return true;
}

bool CommandSupervisor::awaitStoppedExit(LaunchedCommand& process, std::int32_t pid, OneShot<bool>& exit,
                                         std::chrono::steady_clock::time_point deadline,
                                         bool& killedInStartUp, std::stop_token stop) {
    while (true) {
        const auto remaining = deadline - clock_->monotonicNow();
        if (waitFor(exit, std::min(remaining, pollInterval()), stop)) return true;
        if (stop.stop_requested() || remaining <= pollInterval()) return false;
        // The shell began to ignore SIGTERM just as it came (a shell setting up its start-up). What it
        // started since then gets a SIGTERM of its own.
        if (killIfIgnoringTerm(process)) killedInStartUp = true;
        if (killedInStartUp && launcher_->isGroupAlive(pid)) launcher_->signalGroup(pid, SIGTERM);
    }
}

std::chrono::steady_clock::duration CommandSupervisor::pollInterval() const {
    return std::min<std::chrono::steady_clock::duration>(stopGracePeriod_ / 10,
                                                         std::chrono::milliseconds(50));
}

void CommandSupervisor::stopPumpLocked(const Key& key, std::int64_t generation) {
    Entry* entry = findLocked(key);
    if (entry && entry->generation == generation && entry->run) entry->run->pump->stop();
}

void CommandSupervisor::stopAll() {
    std::vector<Key> running;
    {
        std::unique_lock lock(mutex_);
        startFinished_.wait(lock, [&] { return starting_.empty(); });
        for (const auto& [key, entry] : entries_) {
            if (entry.state.isRunning()) running.push_back(key);
        }
    }
    // Every stop is started before any is waited for, so they run side by side.
    std::vector<WorkerPool::Done> stops;
    stops.reserve(running.size());
    for (const auto& key : running) {
        if (auto done = beginStop(key, {})) stops.push_back(std::move(done));
    }
    for (auto& done : stops) done->wait();
}

void CommandSupervisor::reconcile() {
    std::int64_t snapshot = 0;
    {
        std::lock_guard lock(mutex_);
        snapshot = generation_;
    }
    const std::vector<Watch> watches = watches_();
    std::set<Key> keep;
    std::set<std::string> watchIDs;
    for (const auto& watch : watches) {
        watchIDs.insert(watch.id);
        for (const auto& command : watch.commands) keep.insert(Key{watch.id, command.id});
    }

    std::lock_guard lock(mutex_);
    std::vector<std::pair<Key, std::int64_t>> finished;
    for (const auto& [key, entry] : entries_) {
        if (keep.contains(key)) continue;
        // Recorded by a start while the list was read; the reconcile that start runs judges it.
        if (entry.generation > snapshot) continue;
        if (!entry.state.isRunning()) {
            finished.emplace_back(key, entry.generation);
            continue;
        }
        const std::int64_t generation = entry.generation;
        spawnLocked(chores_, "cmd-remove", [this, key, generation](std::stop_token stop) {
            stopEntry(key, stop);
            if (!stop.stop_requested()) removeEntry(key, generation);
        });
    }
    for (const auto& [key, generation] : finished) removeEntryLocked(key, generation);
    pruneLogsLocked(keep, watchIDs);
}

void CommandSupervisor::removeEntry(const Key& key, std::int64_t generation) {
    std::lock_guard lock(mutex_);
    removeEntryLocked(key, generation);
}

void CommandSupervisor::removeEntryLocked(const Key& key, std::int64_t generation) {
    auto entry = entries_.find(key);
    // A newer run owns the key, or the stop did not end the run.
    if (entry == entries_.end() || entry->second.generation != generation ||
        entry->second.state.isRunning()) {
        return;
    }
    if (entry->second.run) entry->second.run->pump->stop();
    entries_.erase(entry);
    if (auto log = logPath(key.watchID, key.commandID)) {
        std::error_code ignored;
        std::filesystem::remove(*log, ignored);
    }
    broadcaster_.send(CommandStateChange{key.watchID, key.commandID, CommandState::NotRunning{}});
}

void CommandSupervisor::pruneLogsLocked(const std::set<Key>& keep, const std::set<std::string>& watchIDs) {
    std::error_code error;
    std::filesystem::directory_iterator top(commandsDirectory_, error);
    if (error) return;
    std::vector<std::filesystem::path> names;
    for (const auto& item : top) names.push_back(item.path());

    for (const auto& path : names) {
        const std::string watchID = path.filename().string();
        const bool hasEntry = std::any_of(entries_.begin(), entries_.end(),
                                          [&](const auto& item) { return item.first.watchID == watchID; });
        if (!watchIDs.contains(watchID) && !hasEntry) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
            continue;
        }
        std::error_code listError;
        std::filesystem::directory_iterator logs(path, listError);
        if (listError) continue;
        std::vector<std::filesystem::path> files;
        for (const auto& item : logs) files.push_back(item.path());
        for (const auto& file : files) {
            const std::string name = file.filename().string();
            if (!name.ends_with(".log")) continue;
            const Key key{watchID, name.substr(0, name.size() - 4)};
            if (keep.contains(key) || entries_.contains(key)) continue;
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
    }
}

void CommandSupervisor::listen(std::stop_token stop) {
    while (auto change = changes_->pop(stop)) {
        if (std::holds_alternative<WatchChange::WatchesChanged>(change->value)) reconcile();
    }
}

std::string CommandSupervisor::outputTail(const std::string& watchID, const std::string& commandID,
                                          std::int64_t lines) const {
    if (lines <= 0) return "";
    auto log = logPath(watchID, commandID);
    return log ? commandOutputTail(*log, lines) : "";
}

}  // namespace tarnwell
