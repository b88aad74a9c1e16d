#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "Tarnwell/AppModel/Services/AppModelServices.h"
#include "Tarnwell/AppModel/Services/IPCPushRelay.h"
#include "TarnwellCore/Commands/CommandState.h"
#include "TarnwellCore/Forge/CLILocator.h"
#include "TarnwellCore/JSON/JSONFileStore.h"
#include "TarnwellCore/Model/AddedPullRequest.h"
#include "TarnwellCore/Model/AppSettings.h"
#include "TarnwellCore/Model/FinishedPullRequest.h"
#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Model/PullRequest.h"
#include "TarnwellCore/Model/Watch.h"
#include "TarnwellCore/Model/WatchChange.h"
#include "TarnwellCore/Model/WatchCommand.h"
#include "TarnwellCore/Model/WatchEvent.h"
#include "TarnwellCore/Support/Clock.h"
#include "TarnwellCore/Support/MainExecutor.h"
#include "TarnwellCore/Support/ObserverList.h"
#include "TarnwellCore/Support/Task.h"
#include "TarnwellCore/Support/WorkerPool.h"
#include "TarnwellCore/Update/AppVersion.h"
#include "TarnwellCore/Update/UpdateController.h"

namespace tarnwell {

// The app's single state hub. It builds and owns every service (list store, watch engine, command
// supervisor, watch handler and socket server, update controller, forge clients), mirrors their state for
// the views, keeps the operations in flight and the errors the user sees, applies settings, and runs the
// refresh loop, the watch service and the update checks.
//
// Everything runs on the main thread through the main executor. Calls to the engine and the supervisor,
// which may block, run on worker threads that the model owns; their results come back through the
// executor. Observers hear of a tracked property only when it really changed (in-place changes of the
// in-flight sets always notify). Asynchronous operations report through a completion that runs on the main
// thread.
class AppModel : public std::enable_shared_from_this<AppModel> {
  public:
    using Completion = std::function<void()>;
    // Nothing on success, the failure otherwise.
    using ActionCompletion = std::function<void(std::exception_ptr)>;
    // The key to select, or the failure.
    using AddCompletion = std::function<void(std::optional<PRKey>, std::exception_ptr)>;
    using SettingsStore = JSONFileStore<AppSettings>;
    using HiddenStore = AppModelServices::HiddenStore;
    using ObserverID = std::uint64_t;

    enum class Property {
        settings,
        store,
        settingsSaveError,
        settingsLoadError,
        merging,
        isAddingPullRequest,
        addPullRequestError,
        updatingAutoMerge,
        cliStatus,
        watches,
        allWatches,
        watchNotes,
        watchEvents,
        waitingEventSeqs,
        watchServiceStatus,
        commandStates,
        stoppingCommands,
    };

    struct CLIStatus {
        // Where the tool was found without any override.
        std::optional<std::filesystem::path> detected;
        // The tool that will be used: the override when one is set, else what was detected.
        std::optional<std::filesystem::path> resolved;
        // The settings hold a non-blank override path.
        bool hasOverride = false;
        friend bool operator==(const CLIStatus&, const CLIStatus&) = default;
    };

    struct CommandKey {
        std::string watchID;
        std::string commandID;
        friend auto operator<=>(const CommandKey&, const CommandKey&) = default;
        friend bool operator==(const CommandKey&, const CommandKey&) = default;
    };

    // A running command whose pull request no list shows.
    struct UnlistedCommand {
        CommandKey key;
        WatchCommand command;
        Watch watch;
        Date startedAt;
    };

    struct WatchServiceStatus {
        enum class Case { failed, running, heldByAnotherInstance };
        Case kind = Case::running;
        // Why serving failed; empty for the other cases.
        std::string message;

        static WatchServiceStatus running() { return {}; }
        static WatchServiceStatus heldByAnotherInstance() { return {Case::heldByAnotherInstance, {}}; }
        static WatchServiceStatus failed(std::string message) { return {Case::failed, std::move(message)}; }
        friend bool operator==(const WatchServiceStatus&, const WatchServiceStatus&) = default;
    };

    struct LoadedSettings {
        AppSettings settings;
        // Why the file could not be used; none for a missing or empty file.
        std::optional<std::string> message;
        // The file exists but is not valid settings JSON: it must be moved aside before the first save.
        bool undecodable = false;
    };

    // What the model needs beyond its three arguments: the main thread, the clock, the services and the
    // platform's hooks.
    struct Environment {
        std::shared_ptr<MainExecutor> executor;
        std::shared_ptr<Clock> clock;
        AppModelServices services;
        // Asks the app to quit through its orderly path (which awaits `shutdown`).
        std::function<void()> requestTermination;
        // Writes one line of the update log.
        std::function<void(const std::string&)> logUpdateMessage;
        // The running app's version, when the bundle tells it.
        std::optional<AppVersion> currentVersion;
        // Reaches every read and write of settings.json and the move aside of an undecodable one.
        FileFaultHook settingsFaults;
    };

    static constexpr std::chrono::milliseconds applyDelay{600};
    static constexpr std::chrono::seconds watchPollInterval{60};
    static constexpr int recentEventLimit = 20;
    static constexpr std::int64_t commandOutputByteLimit = 10 * 1024 * 1024;

    // Builds every service in order and starts the background work; failures end up in the state. The
    // socket is served (or its failure recorded) before this returns. Main thread.
    static std::shared_ptr<AppModel> make(const std::filesystem::path& directory,
                                          const std::string& socketPath, CLILocator locator,
                                          Environment environment);
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    ObserverID observe(std::function<void(Property)> observer);
    void removeObserver(ObserverID id);

    // --- Tracked state -----------------------------------------------------------------------------------

    // As the user stored them; the list store gets normalised sources.
    const AppSettings& settings() const { return settings_; }
    // Read afresh on every use: `apply` may replace it.
    const std::shared_ptr<ModelListStore>& store() const { return store_; }
    const std::optional<std::string>& settingsSaveError() const { return settingsSaveError_; }
    const std::optional<std::string>& settingsLoadError() const { return settingsLoadError_; }
    const std::set<PRKey>& merging() const { return merging_; }
    bool isAddingPullRequest() const { return isAddingPullRequest_; }
    const std::optional<std::string>& addPullRequestError() const { return addPullRequestError_; }
    const std::set<PRKey>& updatingAutoMerge() const { return updatingAutoMerge_; }
    const std::map<Forge, CLIStatus>& cliStatus() const { return cliStatus_; }
    // The current watch of each pull request: its last active one, else its last one.
    const std::map<PRKey, Watch>& watches() const { return watches_; }
    const std::vector<Watch>& allWatches() const { return allWatches_; }
    const std::map<PRKey, std::string>& watchNotes() const { return watchNotes_; }
    // At most 20 events of the current watch, newest first.
    const std::map<PRKey, std::vector<WatchEvent>>& watchEvents() const { return watchEvents_; }
    const std::map<PRKey, std::set<std::int64_t>>& waitingEventSeqs() const { return waitingEventSeqs_; }
    const WatchServiceStatus& watchServiceStatus() const { return watchServiceStatus_; }
    const std::map<CommandKey, CommandState>& commandStates() const { return commandStates_; }
    const std::set<CommandKey>& stoppingCommands() const { return stoppingCommands_; }

    // --- Plain state and services ------------------------------------------------------------------------

    const std::optional<AppVersion>& currentVersion() const { return currentVersion_; }
    const std::shared_ptr<UpdateController>& updates() const { return updates_; }
    const SettingsStore& settingsStore() const { return settingsStore_; }
    const ToolLocations& clientLocations() const { return clientLocations_; }
    const std::shared_ptr<ModelWatchEngine>& engine() const { return engine_; }
    const std::shared_ptr<ModelCommandSupervisor>& supervisor() const { return supervisor_; }
    const std::vector<AddedPullRequest>& added() const { return added_; }
    Date now() const { return clock_->now(); }
    // The main thread, for work that hands its result back.
    const std::shared_ptr<MainExecutor>& executor() const { return executor_; }
    // Runs `work` on a worker thread, for calls that may block (the engine, the watch handler); it hands
    // its result back through `executor()`. Work of one name shares a pool of its own, so a call stuck on
    // a forge never holds up work of another name (a command's stop). Shutdown stops and waits for it all.
    void runInBackground(std::string name, std::function<void(std::stop_token)> work);
    // Jobs of one name that run at once; more wait their turn.
    static constexpr std::size_t backgroundJobsPerName = 8;

    // Refreshes the current list store so that the result reflects a change just made, also when a refresh
    // was already running.
    void refreshStoreAfterChange(Completion done = {});

    // --- Settings and tool locations ---------------------------------------------------------------------

    static AppSettings defaultSettings();
    // A missing or empty file gives the defaults and no message.
    static LoadedSettings loadSettings(const SettingsStore& store);
    // Owners trimmed, blank ones dropped, hosts normalised; in the input order.
    static std::vector<Source> normalizedSources(const std::vector<Source>& sources);
    static std::map<Forge, CLIStatus> cliStatus(const AppSettings& settings, const CLILocator& locator);
    static ToolLocations clientLocations(const std::map<Forge, CLIStatus>& status);

    // Applies the mutation to a copy; an unchanged result does nothing. Saves at once and reacts.
    void updateSettings(const std::function<void(AppSettings&)>& mutation);
    // Looks for the tools again (the settings window calls this when it opens).
    void refreshCLIStatus();
    // Applies the settings 0.6 s after the last call.
    void scheduleApply();
    // Keeps or rebuilds the forge clients and the list store, then refreshes.
    void apply(Completion done = {});

    // --- Refresh loop and pull-request operations --------------------------------------------------------

    void startRefreshLoop();
    void setShowRecent(bool showRecent);
    // A second merge of a pull request whose merge is running returns at once, successfully.
    void merge(const PullRequest& pullRequest, ActionCompletion done);
    void setAutoMerge(const PullRequest& pullRequest, bool enabled, ActionCompletion done);
    void addPullRequest(const std::string& url, AddCompletion done);
    void clearAddPullRequestError();
    void setAdded(std::vector<AddedPullRequest> added, bool refresh);
    void setFinished(std::vector<FinishedPullRequest> finished, bool refresh);

    // --- Watch service and mirroring ---------------------------------------------------------------------

    void applyWatches(const std::vector<Watch>& watches);
    // Re-reads the events of the current watches. A call that finishes after a later one was applied is
    // dropped, so the mirror never goes back to older data.
    void reloadWatchEvents(Completion done = {});
    // Sends the events again to the agent sessions (nothing for an empty set) off the main thread, reloads
    // the events, then tells `done` how many sessions were reached. A failure of the engine reached none.
    void resendEvents(std::set<std::int64_t> seqs, std::function<void(std::int64_t reached)> done);

    // --- Command states ----------------------------------------------------------------------------------

    CommandState commandState(const CommandKey& key) const;
    int runningCommandCount() const;
    std::vector<UnlistedCommand> unlistedCommands() const;
    // A second stop of a command whose stop is running does nothing.
    void stopCommand(const CommandKey& key, Completion done = {});

    // --- Shutdown and updates ----------------------------------------------------------------------------

    // Stops every service in order: tasks, update checks, the socket, polling, running commands, and the
    // model's own workers (forge tools running for them are cancelled). Every call shares one shutdown;
    // `done` runs once it has finished.
    void shutdown(Completion done);
    bool isShutDown() const { return shutdownState_ == ShutdownState::finished; }
    // The update controller's way to quit: asks the app to terminate once the current job has returned.
    void terminateApplication();
    void logUpdateMessage(const std::string& message);

  private:
    enum class ShutdownState { none, running, finished };

    AppModel(const std::filesystem::path& directory, const std::string& socketPath, CLILocator locator,
             Environment environment);
    void start();

    void notify(Property property);
    template <class T>
    void assign(T& field, T value, Property property) {
        if (field == value) return;
        field = std::move(value);
        notify(property);
    }

    void post(std::function<void(AppModel&)> job);

    AppSettings storeSettings() const;
    void saveSettings();
    void scheduleRefresh(std::uint64_t generation, std::chrono::milliseconds interval);
    void startStartupTask();
    void startWatchService();
    void startCommandObservation();
    void handleWatchChange(const WatchChange& change, Completion done);
    void applyReloadedEvents(std::uint64_t sequence, std::map<PRKey, std::vector<WatchEvent>> events,
                             std::map<PRKey, std::set<std::int64_t>> waiting);
    void runStoreAction(const PullRequest& pullRequest, bool isMerge, bool enabled, ActionCompletion done);
    void finishShutdown();

    // Tracked.
    AppSettings settings_;
    std::shared_ptr<ModelListStore> store_;
    std::optional<std::string> settingsSaveError_;
    std::optional<std::string> settingsLoadError_;
    std::set<PRKey> merging_;
    bool isAddingPullRequest_ = false;
    std::optional<std::string> addPullRequestError_;
    std::set<PRKey> updatingAutoMerge_;
    std::map<Forge, CLIStatus> cliStatus_;
    std::map<PRKey, Watch> watches_;
    std::vector<Watch> allWatches_;
    std::map<PRKey, std::string> watchNotes_;
    std::map<PRKey, std::vector<WatchEvent>> watchEvents_;
    std::map<PRKey, std::set<std::int64_t>> waitingEventSeqs_;
    WatchServiceStatus watchServiceStatus_;
    std::map<CommandKey, CommandState> commandStates_;
    std::set<CommandKey> stoppingCommands_;

    // Plain.
    std::optional<AppVersion> currentVersion_;
    std::shared_ptr<UpdateController> updates_;
    SettingsStore settingsStore_;
    HiddenStore hiddenStore_;
    CLILocator locator_;
    ToolLocations clientLocations_;
    std::shared_ptr<ModelWatchEngine> engine_;
    std::shared_ptr<ModelCommandSupervisor> supervisor_;
    std::shared_ptr<ModelIPCServer> ipcServer_;
    AppModelServices::WatchHandler watchHandler_;
    std::shared_ptr<IPCPushRelay> relay_;
    std::vector<AddedPullRequest> added_;
    std::vector<FinishedPullRequest> finished_;

    std::shared_ptr<MainExecutor> executor_;
    std::shared_ptr<Clock> clock_;
    AppModelServices services_;
    std::function<void()> requestTermination_;
    std::function<void(const std::string&)> logUpdateMessage_;
    FileFaultHook settingsFaults_;
    std::filesystem::path directory_;
    std::string socketPath_;
    // The file held undecodable settings at launch and has not been moved aside yet.
    bool settingsFileUndecodable_ = false;

    // Timers count generations: restarting or cancelling one makes the pending firing stale.
    std::uint64_t refreshGeneration_ = 0;
    std::uint64_t applyGeneration_ = 0;
    // Reloads of the event mirror are numbered when they start; an older one never overwrites a newer one.
    std::uint64_t nextReloadSequence_ = 0;
    std::uint64_t appliedReloadSequence_ = 0;

    Task watchTask_;
    Task commandTask_;
    std::map<std::string, std::unique_ptr<WorkerPool>> background_;

    ShutdownState shutdownState_ = ShutdownState::none;
    std::vector<Completion> shutdownWaiters_;
    Task shutdownTask_;

    ObserverList<Property> observers_;
};

}  // namespace tarnwell
