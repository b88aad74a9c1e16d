/*
 * Implements the fakes that stand in for the model's services, and the harness that wires them
 * into an AppModel. makeModel() gives the model factories that log each construction, keep the
 * fake where the test can reach it and let the test configure it first. The fakes write to the
 * same CallLog, so the order of calls can be checked across services. The store's refreshes and
 * actions don't finish by themselves: their completions are held until the test ends them. Engine
 * lists are read and changed under the engine's mutex, as its calls may come from other threads.
 */
#include "AppModelTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <stdexcept>

#include "TarnwellCore/Support/Error.h"

namespace tarnwell::testing {

// Locked because fakes may log from a worker thread while the test reads.
void CallLog::add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

// Returns a copy, so a caller can loop over it while more entries arrive.
std::vector<std::string> CallLog::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

// Leaves the locking to indexOf(), which takes the mutex itself.
bool CallLog::contains(const std::string& entry) const {
    return indexOf(entry) >= 0;
}

// Gives the position of the first equal entry, or -1 if there is none. Tests compare two positions
// to check the order of calls.
int CallLog::indexOf(const std::string& entry) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i] == entry) return static_cast<int>(i);
    }
    return -1;
}

FakeListStore::FakeListStore(std::string name, AppSettings settings, ForgeClientMap clients,
                             std::shared_ptr<CallLog> log)
    : name(std::move(name)),
      clients(std::move(clients)),
      settings_(std::move(settings)),
      log_(std::move(log)) {}

// Ignores the sort order and the hidden keys. The pointers lead into pullRequests_ and are valid
// only until that vector is changed.
std::vector<const PullRequest*> FakeListStore::sortedVisibleRecords(PRSortOrder) const {
    std::vector<const PullRequest*> records;
    for (const PullRequest& pr : pullRequests_) records.push_back(&pr);
    return records;
}

// Looks through the listed pull requests before the recent ones, so a key found in both gives the
// listed record.
std::optional<PullRequest> FakeListStore::pullRequest(const std::optional<PRKey>& key) const {
    if (!key) return std::nullopt;
    for (const auto* list : {&pullRequests_, &recent_}) {
        for (const PullRequest& pr : *list) {
            if (pr.key == *key) return pr;
        }
    }
    return std::nullopt;
}

// Equal settings aren't counted, so setSettingsCount is the number of real changes.
void FakeListStore::setSettings(AppSettings settings) {
    if (settings == settings_) return;
    settings_ = std::move(settings);
    ++setSettingsCount;
}

// A call during an open refresh joins it: two calls in a row raise refreshCount by 1, and both
// completions run when it ends. An empty completion is replaced by one that does nothing, so
// finishRefresh() can call each waiter unchecked.
void FakeListStore::refresh(Completion done) {
    if (refreshWaiters_.empty()) ++refreshCount;
    refreshWaiters_.push_back(done ? std::move(done) : [] {});
}

// Counts and logs even when no refresh is open.
void FakeListStore::cancel() {
    ++cancelCount;
    log_->add(name + ".cancel");
    // A cancelled refresh ends without results; its waiters still resume.
    finishRefresh();
}

void FakeListStore::finishRefresh() {
    // The waiters are moved out first because one of them may call refresh() again. That would add
    // to the vector being looped over, and the new refresh would be ended together with the old
    // one.
    auto waiters = std::move(refreshWaiters_);
    refreshWaiters_.clear();
    for (auto& waiter : waiters) waiter();
}

// Records the request and keeps its completion. The outcome comes from finishAction().
void FakeListStore::merge(const PullRequest& pullRequest, ActionCompletion done) {
    actions.push_back("merge " + pullRequest.key.reference());
    pendingActions.push_back(std::move(done));
}

void FakeListStore::setAutoMerge(const PullRequest& pullRequest, bool enabled, ActionCompletion done) {
    actions.push_back(std::string("autoMerge ") + (enabled ? "on " : "off ") + pullRequest.key.reference());
    pendingActions.push_back(std::move(done));
}

// Ends the oldest open action, with a null error meaning success. At least one action must be
// pending.
void FakeListStore::finishAction(std::exception_ptr error) {
    auto done = std::move(pendingActions.front());
    // Taken off the queue before it is called, so a completion can start another action.
    pendingActions.erase(pendingActions.begin());
    done(error);
}

// Notes the keys as pending removals and leaves pullRequests_ as it is.
void FakeListStore::removeLocally(const std::set<PRKey>& keys) {
    pendingRemovals_.insert(keys.begin(), keys.end());
}

void FakeListStore::hide(const PRKey& key) {
    hidden_.insert(key);
}

void FakeListStore::unhide(const PRKey& key) {
    hidden_.erase(key);
}

// The copy is made under the lock, so a test may change watchList while the model uses the result.
std::vector<Watch> FakeWatchEngine::watches() {
    std::lock_guard lock(mutex);
    return watchList;
}

std::vector<AddedPullRequest> FakeWatchEngine::added() {
    std::lock_guard lock(mutex);
    return addedList;
}

std::vector<FinishedPullRequest> FakeWatchEngine::finished() {
    std::lock_guard lock(mutex);
    return finishedList;
}

// Blocks until stopped, fails or succeeds, depending on how the test set the engine up. The URL is
// only logged and doesn't affect the result.
PullRequest FakeWatchEngine::add(const std::string& url, std::stop_token stop) {
    log_->add("engine.add " + url);
    if (blockAddUntilStopped) {
        std::mutex waitMutex;
        std::condition_variable_any stopped;
        std::unique_lock lock(waitMutex);
        // The predicate is false at all times, so only a stop request ends the wait. It uses a
        // mutex of its own, which leaves the engine's other calls free to go on.
        stopped.wait(lock, stop, [] { return false; });
        // Logged before the throw, so a test can prove that the blocked call really ended.
        log_->add("engine.add ended");
        throw Cancelled{};
    }
    std::lock_guard lock(mutex);
    if (!addFailure.empty()) throw std::runtime_error(addFailure);
    // A test that lets an add succeed must have set addResult.
    return *addResult;
}

void FakeWatchEngine::removeAdded(const PRKey& key) {
    log_->add("engine.removeAdded " + key.reference());
    std::lock_guard lock(mutex);
    // Fails before the list is touched, so a failed removal leaves the record in place.
    if (!removeFailure.empty()) throw std::runtime_error(removeFailure);
    std::erase_if(addedList, [&](const AddedPullRequest& added) { return added.key == key; });
}

void FakeWatchEngine::setClients(ForgeClientMap clients) {
    log_->add("engine.setClients");
    std::lock_guard lock(mutex);
    // Keeps each map it is given, so tests can check both how often the clients changed and what
    // they became.
    clientUpdates.push_back(std::move(clients));
}

// An event is returned if it was never delivered or if a resend was asked for, in the order of the
// list.
std::vector<WatchEvent> FakeWatchEngine::undeliveredEvents(const std::set<std::string>& watchIDs) {
    std::lock_guard lock(mutex);
    std::vector<WatchEvent> result;
    for (const WatchEvent& event : events) {
        if (watchIDs.contains(event.watchID) && (!event.deliveredAt || event.resendRequested)) {
            result.push_back(event);
        }
    }
    return result;
}

// Keeps the last entries when there are more than the limit: with three events and a limit of 2,
// the second and third are returned.
std::vector<WatchEvent> FakeWatchEngine::recentEvents(const std::string& watchID, int limit) {
    std::function<void(const std::string&)> hook;
    std::vector<WatchEvent> result;
    {
        std::lock_guard lock(mutex);
        hook = onRecentEvents;
        for (const WatchEvent& event : events) {
            if (event.watchID == watchID) result.push_back(event);
        }
    }
    if (static_cast<int>(result.size()) > limit) result.erase(result.begin(), result.end() - limit);
    // Called after the lock is released, so the hook may lock the mutex or call the engine. The
    // result is already taken, so events that the hook adds aren't part of it.
    if (hook) hook(watchID);
    return result;
}

void FakeWatchEngine::startPolling(std::chrono::seconds) {
    log_->add("engine.startPolling");
}

void FakeWatchEngine::stopPolling() {
    log_->add("engine.stopPolling");
}

void FakeCommandSupervisor::start(const std::string& watchID, const std::string& commandID) {
    log_->add("supervisor.start " + watchID + "/" + commandID);
}

void FakeCommandSupervisor::stop(const std::string& watchID, const std::string& commandID) {
    log_->add("supervisor.stop " + watchID + "/" + commandID);
}

void FakeCommandSupervisor::stopAll() {
    log_->add("supervisor.stopAll");
}

// Logs before failing, so the attempt to start is visible even when startFailure throws.
void FakeIPCServer::start() {
    log_->add("server.start");
    if (startFailure) startFailure();
}

void FakeIPCServer::stop() {
    log_->add("server.stop");
}

// Records the topic alone and reports success whatever the connection.
bool FakeIPCServer::push(const std::string& topic, const JSONValue&, IPCConnectionID) {
    pushedTopics.push_back(topic);
    return true;
}

AppModelHarness::AppModelHarness() = default;

// The factories and callbacks given to the model capture this harness, so the model is let go
// while the other members still exist. A test's own pointer, declared after the harness, is gone
// by then.
AppModelHarness::~AppModelHarness() {
    model.reset();
}

// Configure hooks, settings faults and the current version have to be set before this call, which
// uses them while building. Fakes made later, such as the store of a rebuild, come from the same
// factories.
std::shared_ptr<AppModel> AppModelHarness::makeModel() {
    AppModelServices services;
    services.makeClients = [this](const ToolLocations& locations) {
        log->add("clients");
        ForgeClientMap clients;
        // The fakes never call a client; a map entry is enough to tell which forges have one.
        for (const auto& [forge, path] : locations) clients.emplace(forge, nullptr);
        return clients;
    };
    services.makeWatchEngine = [this](ForgeClientMap, const std::filesystem::path& directory,
                                      std::shared_ptr<Clock>) {
        // Only the last part of the path is logged, as the temporary directory has a different
        // name on each run.
        log->add("engine " + directory.filename().string());
        engine = std::make_shared<FakeWatchEngine>(log);
        // Runs before the model gets the engine, so lists set here are present at its first read.
        if (configureEngine) configureEngine(*engine);
        return engine;
    };
    services.makeCommandSupervisor = [this](const std::shared_ptr<ModelWatchEngine>&,
                                            const std::filesystem::path&, std::shared_ptr<Clock>) {
        log->add("supervisor");
        supervisor = std::make_shared<FakeCommandSupervisor>(log);
        return supervisor;
    };
    services.makeWatchHandler = [this](const std::shared_ptr<ModelWatchEngine>&,
                                       const std::shared_ptr<ModelCommandSupervisor>&,
                                       AppModelServices::PushFunction pushFunction) {
        log->add("handler");
        // Kept so that a test can push as the handler would.
        push = std::move(pushFunction);
        return AppModelServices::WatchHandler{
            nullptr, [this](IPCConnectionID connection) { closedConnections.push_back(connection); },
            [this](const std::set<std::int64_t>& seqs) -> std::int64_t { return resend ? resend(seqs) : 0; }};
    };
    services.makeIPCServer = [this](const std::string&, std::shared_ptr<IPCHandler>) {
        log->add("server");
        server = std::make_shared<FakeIPCServer>(log);
        if (configureServer) configureServer(*server);
        return server;
    };
    services.makeListStore = [this](AppSettings settings, ForgeClientMap clients,
                                    AppModelServices::HiddenStore, std::shared_ptr<Clock>,
                                    std::shared_ptr<MainExecutor>) {
        // Numbered by the stores made so far: store0 at the start, store1 after the first rebuild.
        // The list also keeps replaced stores alive for the tests.
        const std::string name = "store" + std::to_string(stores.size());
        log->add(name);
        auto store = std::make_shared<FakeListStore>(name, std::move(settings), std::move(clients), log);
        stores.push_back(store);
        return store;
    };
    services.makeUpdateController = [this](const std::optional<AppVersion>&, std::function<void()> terminate,
                                           std::function<void(const std::string&)> logLine,
                                           std::shared_ptr<MainExecutor> mainExecutor) {
        log->add("updates");
        return std::make_shared<UpdateController>(
            nullptr, nullptr, nullptr, 1, UpdateController::defaultCheckInterval, std::move(terminate),
            std::move(logLine), std::move(mainExecutor));
    };

    // Comes after the defaults, so a test can replace or wrap any of the factories above.
    if (configureServices) configureServices(services);

    CLILocator locator;
    locator.searchPaths = {"/tools"};
    // Captures the shared pointer and not a copy of the set, so a tool inserted later is found by
    // a model that is already running.
    locator.isExecutable = [executables = executables](const std::string& path) {
        return executables->contains(path);
    };

    AppModel::Environment environment;
    environment.executor = executor;
    environment.clock = clock;
    environment.services = std::move(services);
    // Takes the place of quitting, which would end the test process.
    environment.requestTermination = [this] { log->add("terminate"); };
    environment.logUpdateMessage = [this](const std::string& message) { log->add("log " + message); };
    environment.settingsFaults = settingsFaults;
    environment.currentVersion = currentVersion;
    model = AppModel::make(directory.path(), (directory.path() / "tarnwell.sock").string(),
                           std::move(locator), std::move(environment));
    return model;
}

// The function must return void, because ASSERT_TRUE leaves it with a plain return. A wait that
// fails marks the test as failed but ends only this helper.
void AppModelHarness::runUntil(const std::function<bool()>& predicate) {
    ASSERT_TRUE(executor->runUntil(predicate));
}

// Returns the model's current store, so after a rebuild it gives the new one, while a reference
// taken earlier still means the old. Needs makeModel() to have run.
FakeListStore& AppModelHarness::store() const {
    return *std::dynamic_pointer_cast<FakeListStore>(model->store());
}

// Fills in the key and the node ID and leaves the other fields at their defaults.
PullRequest makePullRequest(const std::string& repo, std::int64_t number, const std::string& nodeID) {
    PullRequest pullRequest;
    pullRequest.key = PRKey(Forge::github, "github.com", repo, number);
    pullRequest.nodeID = nodeID;
    return pullRequest;
}

Watch makeWatch(const std::string& id, const PRKey& key, WatchState state, std::string notes) {
    Watch watch;
    watch.id = id;
    watch.key = key;
    watch.state = state;
    watch.notes = std::move(notes);
    return watch;
}

}  // namespace tarnwell::testing
