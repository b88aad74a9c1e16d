#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Tarnwell/AppModel/State/AppModel.h"
#include "TarnwellCore/Support/Broadcaster.h"
#include "TarnwellCore/Support/Clock.h"
#include "TarnwellCore/Support/MainExecutor.h"
#include "TarnwellCore/Support/ObserverList.h"
#include "tests/support/TemporaryDirectory.h"

namespace tarnwell::testing {

// What the fakes did, in order, from any thread.
class CallLog {
  public:
    void add(std::string entry);
    std::vector<std::string> entries() const;
    bool contains(const std::string& entry) const;
    // Position of the first entry, or -1.
    int indexOf(const std::string& entry) const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// A list store whose refreshes and merges the test finishes by hand. Main thread only.
class FakeListStore : public ModelListStore {
  public:
    FakeListStore(std::string name, AppSettings settings, ForgeClientMap clients,
                  std::shared_ptr<CallLog> log);

    ObserverID observe(std::function<void(Property)> observer) override {
        return observers.add(std::move(observer));
    }
    void removeObserver(ObserverID id) override { observers.remove(id); }
    std::uint64_t revision() const override { return revision_; }
    // The fake tells of no change in place: views take its lists whole.
    std::optional<std::vector<std::size_t>> changedInPlaceSince(std::uint64_t) const override {
        return std::nullopt;
    }
    const AppSettings& settings() const override { return settings_; }
    void setSettings(AppSettings settings) override;
    const std::vector<PullRequest>& pullRequests() const override { return pullRequests_; }
    const std::vector<PullRequest>& recentPullRequests() const override { return recent_; }
    bool isRefreshing() const override { return !refreshWaiters_.empty(); }
    const std::optional<Date>& lastRefreshed() const override { return lastRefreshed_; }
    const std::map<std::string, std::string>& sourceErrors() const override { return sourceErrors_; }
    const std::map<std::string, std::string>& addedErrors() const override { return addedErrors_; }
    std::map<std::string, std::string> recentErrors() const override { return {}; }
    const std::optional<std::string>& persistenceError() const override { return persistenceError_; }
    const std::vector<AddedPullRequest>& added() const override { return added_; }
    // The fake filters nothing: every open pull request shows, in the order the test gave.
    std::size_t visibleCount() const override { return pullRequests_.size(); }
    std::vector<PullRequest> visibleRecentPullRequests() const override {
        return showRecent_ ? recent_ : std::vector<PullRequest>{};
    }
    std::vector<const PullRequest*> sortedVisibleRecords(PRSortOrder order) const override;
    bool isVisible(const PullRequest&) const override { return true; }
    std::optional<PullRequest> pullRequest(const std::optional<PRKey>& key) const override;
    bool isAuthoredByOthers(const PRKey& key) const override { return authoredByOthers_.contains(key); }
    void refresh(Completion done) override;
    void cancel() override;
    void merge(const PullRequest& pullRequest, ActionCompletion done) override;
    void setAutoMerge(const PullRequest& pullRequest, bool enabled, ActionCompletion done) override;
    void removeLocally(const std::set<PRKey>& keys) override;
    std::set<PRKey> pendingRemovalKeys() const override { return pendingRemovals_; }
    const std::set<PRKey>& hidden() const override { return hidden_; }
    void hide(const PRKey& key) override;
    void unhide(const PRKey& key) override;
    const std::string& query() const override { return query_; }
    void setQuery(std::string query) override { query_ = std::move(query); }
    bool showHidden() const override { return showHidden_; }
    void setShowHidden(bool showHidden) override { showHidden_ = showHidden; }
    bool showRecent() const override { return showRecent_; }
    void setShowRecent(bool showRecent) override { showRecent_ = showRecent; }
    const std::set<PRKey>& watched() const override { return watched_; }
    void setWatched(std::set<PRKey> watched) override { watched_ = std::move(watched); }
    void setAdded(std::vector<AddedPullRequest> added) override { added_ = std::move(added); }
    void setFinished(std::vector<FinishedPullRequest> finished) override { finished_ = std::move(finished); }

    // Ends the refresh in flight: runs everyone who waited for it.
    void finishRefresh();
    // Ends the oldest action in flight with the given outcome.
    void finishAction(std::exception_ptr error = nullptr);

    std::string name;
    ForgeClientMap clients;
    int refreshCount = 0;
    int cancelCount = 0;
    int setSettingsCount = 0;
    std::vector<std::string> actions;
    std::vector<ActionCompletion> pendingActions;
    std::vector<PullRequest> pullRequests_;
    std::vector<PullRequest> recent_;
    std::set<PRKey> hidden_;
    std::set<PRKey> pendingRemovals_;
    std::vector<AddedPullRequest> added_;
    std::vector<FinishedPullRequest> finished_;
    std::set<PRKey> watched_;
    std::string query_;
    bool showHidden_ = false;
    bool showRecent_ = false;
    std::optional<Date> lastRefreshed_;
    std::map<std::string, std::string> sourceErrors_;
    std::map<std::string, std::string> addedErrors_;
    std::optional<std::string> persistenceError_;
    std::set<PRKey> authoredByOthers_;
    std::uint64_t revision_ = 0;
    // Tests tell the views of a change they made to the fields above.
    ObserverList<Property> observers;

  private:
    AppSettings settings_;
    std::vector<Completion> refreshWaiters_;
    std::shared_ptr<CallLog> log_;
};

// A thread-safe watch engine over lists the test sets.
class FakeWatchEngine : public ModelWatchEngine {
  public:
    explicit FakeWatchEngine(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

    std::vector<Watch> watches() override;
    std::vector<AddedPullRequest> added() override;
    std::vector<FinishedPullRequest> finished() override;
    PullRequest add(const std::string& url, std::stop_token stop) override;
    void removeAdded(const PRKey& key) override;
    void setClients(ForgeClientMap clients) override;
    std::vector<WatchEvent> undeliveredEvents(const std::set<std::string>& watchIDs) override;
    std::vector<WatchEvent> recentEvents(const std::string& watchID, int limit) override;
    void startPolling(std::chrono::seconds interval) override;
    void stopPolling() override;
    std::shared_ptr<Channel<WatchChange>> changes() override { return broadcaster.subscribe(); }

    std::mutex mutex;
    std::vector<Watch> watchList;
    std::vector<AddedPullRequest> addedList;
    std::vector<FinishedPullRequest> finishedList;
    std::vector<WatchEvent> events;
    // The result of `add`, or what it throws.
    std::optional<PullRequest> addResult;
    std::string addFailure;
    // `add` then runs until it is stopped, as a forge tool would.
    bool blockAddUntilStopped = false;
    // What `removeAdded` throws, when set.
    std::string removeFailure;
    std::vector<ForgeClientMap> clientUpdates;
    // Runs after `recentEvents` has read its result, outside the lock; tests hold a reload back with it.
    std::function<void(const std::string& watchID)> onRecentEvents;
    Broadcaster<WatchChange> broadcaster;

  private:
    std::shared_ptr<CallLog> log_;
};

class FakeCommandSupervisor : public ModelCommandSupervisor {
  public:
    explicit FakeCommandSupervisor(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

    std::shared_ptr<Channel<CommandStateChange>> stateChanges() override { return broadcaster.subscribe(); }
    void start(const std::string& watchID, const std::string& commandID) override;
    void stop(const std::string& watchID, const std::string& commandID) override;
    void stopAll() override;
    std::string outputTail(const std::string&, const std::string&, std::int64_t) const override { return {}; }

    Broadcaster<CommandStateChange> broadcaster;

  private:
    std::shared_ptr<CallLog> log_;
};

class FakeIPCServer : public ModelIPCServer {
  public:
    explicit FakeIPCServer(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

    void start() override;
    void stop() override;
    bool push(const std::string& topic, const JSONValue& payload, IPCConnectionID to) override;
    void setOnDisconnect(std::function<void(IPCConnectionID)> callback) override {
        onDisconnect = std::move(callback);
    }

    // Thrown by `start` when set.
    std::function<void()> startFailure;
    std::function<void(IPCConnectionID)> onDisconnect;
    std::vector<std::string> pushedTopics;

  private:
    std::shared_ptr<CallLog> log_;
};

// A model over fakes, driven by a manual executor and a virtual clock.
class AppModelHarness {
  public:
    AppModelHarness();
    ~AppModelHarness();

    std::shared_ptr<AppModel> makeModel();
    // Runs main-thread jobs until `predicate` holds.
    void runUntil(const std::function<bool()>& predicate);
    FakeListStore& store() const;

    TemporaryDirectory directory;
    std::shared_ptr<ManualMainExecutor> executor = std::make_shared<ManualMainExecutor>();
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    // Executable paths of the fake file system.
    std::shared_ptr<std::set<std::string>> executables = std::make_shared<std::set<std::string>>();
    FileFaultHook settingsFaults;
    std::optional<AppVersion> currentVersion;
    std::function<void(FakeIPCServer&)> configureServer;
    std::function<void(FakeWatchEngine&)> configureEngine;
    // Runs on the fakes before the model is built; a test swaps in real services with it.
    std::function<void(AppModelServices&)> configureServices;

    std::shared_ptr<FakeWatchEngine> engine;
    std::shared_ptr<FakeCommandSupervisor> supervisor;
    std::shared_ptr<FakeIPCServer> server;
    std::vector<std::shared_ptr<FakeListStore>> stores;
    AppModelServices::PushFunction push;
    std::vector<IPCConnectionID> closedConnections;
    // What the watch handler's resend answers, on a worker thread; none reached when unset.
    std::function<std::int64_t(const std::set<std::int64_t>&)> resend;
    std::shared_ptr<AppModel> model;
};

PullRequest makePullRequest(const std::string& repo, std::int64_t number, const std::string& nodeID);
Watch makeWatch(const std::string& id, const PRKey& key, WatchState state = WatchState::active,
                std::string notes = {});

}  // namespace tarnwell::testing
