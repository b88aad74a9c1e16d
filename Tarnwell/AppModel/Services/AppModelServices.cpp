/*
 * Builds the production services behind the app model's interfaces. The adapter classes in the
 * unnamed namespace hold the core objects and forward calls to them; the static functions create
 * those objects and wrap them. production() stores these functions in a struct, and callers such
 * as AgentServices::compose build services only through its members. Two adapters also hand out
 * the core object they wrap, because the watch handler and the supervisor's watch reader work on
 * the core engine and supervisor directly, not through the model interfaces.
 */
#include "Tarnwell/AppModel/Services/AppModelServices.h"

#include <unistd.h>

#include <utility>

#include "TarnwellCore/Commands/CommandSupervisor.h"
#include "TarnwellCore/Commands/ProcessCommandLauncher.h"
#include "TarnwellCore/Forge/GitHubClient.h"
#include "TarnwellCore/Forge/GitLabClient.h"
#include "TarnwellCore/Forge/ProcessCommandRunner.h"
#include "TarnwellCore/IPCServer/IPCServer.h"
#include "TarnwellCore/IPCServer/WatchIPCHandler.h"
#include "TarnwellCore/ListStore/PRListStore.h"
#include "TarnwellCore/Model/Tarnwell.h"
#include "TarnwellCore/Update/CodeSignatureVerifier.h"
#include "TarnwellCore/Update/HTTPSession.h"
#include "TarnwellCore/Update/Relauncher.h"
#include "TarnwellCore/Update/StreamingDownloader.h"
#include "TarnwellCore/Update/UpdateChecker.h"
#include "TarnwellCore/Update/UpdateInstaller.h"
#include "TarnwellCore/Watch/WatchEngine.h"
#include "TarnwellCore/Watch/WatchPoller.h"

// POSIX leaves it to the program to declare this variable, so including unistd.h alone is not
// enough everywhere.
extern char** environ;

namespace tarnwell {

namespace {

std::shared_ptr<CommandRunner> forgeRunner() {
    return std::make_shared<ProcessCommandRunner>(std::chrono::milliseconds(500),
                                                  std::chrono::milliseconds(2000));
}

// Puts the core supervisor behind the model's interface. commandSupervisor() gives out the same
// object that the other calls forward to, so commands started by the agents' handler and by the
// app model end up in one supervisor.
class SupervisorAccess final : public ModelCommandSupervisor {
  public:
    explicit SupervisorAccess(std::shared_ptr<CommandSupervisor> supervisor)
        : supervisor_(std::move(supervisor)) {}

    std::shared_ptr<CommandSupervisor> commandSupervisor() const override { return supervisor_; }

    std::shared_ptr<Channel<CommandStateChange>> stateChanges() override {
        return supervisor_->stateChanges();
    }
    void start(const std::string& watchID, const std::string& commandID) override {
        supervisor_->start(watchID, commandID);
    }
    void stop(const std::string& watchID, const std::string& commandID) override {
        supervisor_->stop(watchID, commandID);
    }
    void stopAll() override { supervisor_->stopAll(); }
    std::string outputTail(const std::string& watchID, const std::string& commandID,
                           std::int64_t lines) const override {
        return supervisor_->outputTail(watchID, commandID, lines);
    }

  private:
    std::shared_ptr<CommandSupervisor> supervisor_;
};

// Joins the engine and its poller behind one interface. The poller, the forwarding calls and
// watchEngine() all share a single engine object, so a caller that takes the core engine still
// works on the same watches as the model.
class WatchEngineAccess final : public ModelWatchEngine {
  public:
    // The poller is built from the member engine_, because the parameter has already been moved
    // from by then. That works only while engine_ is declared above poller_: members are
    // initialised in the order of their declaration, whatever the order of this list.
    WatchEngineAccess(std::shared_ptr<WatchEngine> engine, std::shared_ptr<Clock> clock)
        : engine_(std::move(engine)), poller_(engine_, std::move(clock)) {}

    std::shared_ptr<WatchEngine> watchEngine() const override { return engine_; }
    std::vector<Watch> watches() override { return engine_->watches(); }
    std::vector<AddedPullRequest> added() override { return engine_->added(); }
    std::vector<FinishedPullRequest> finished() override { return engine_->finished(); }
    PullRequest add(const std::string& url, std::stop_token stop) override { return engine_->add(url, stop); }
    void removeAdded(const PRKey& key) override { engine_->removeAdded(key); }
    void setClients(ForgeClientMap clients) override { engine_->setClients(std::move(clients)); }
    std::vector<WatchEvent> undeliveredEvents(const std::set<std::string>& watchIDs) override {
        return engine_->undeliveredEvents(watchIDs);
    }
    std::vector<WatchEvent> recentEvents(const std::string& watchID, int limit) override {
        return engine_->recentEvents(watchID, limit);
    }
    // Polling goes to the poller; the other calls of this class go to the engine.
    void startPolling(std::chrono::seconds interval) override { poller_.start(interval); }
    void stopPolling() override { poller_.stop(); }
    std::shared_ptr<Channel<WatchChange>> changes() override { return engine_->changes(); }

  private:
    // Keep this above poller_. Members are destroyed in reverse order, so the poller goes first,
    // while this reference still keeps the engine alive.
    std::shared_ptr<WatchEngine> engine_;
    WatchPoller poller_;
};

// Forwards the list interface to one PRListStore and keeps no state of its own. Where a getter
// here returns a reference, the store's getter has to return one too: a value would be a temporary
// that is gone once the call returns.
class ListStoreAccess final : public ModelListStore {
  public:
    explicit ListStoreAccess(std::shared_ptr<PRListStore> store) : store_(std::move(store)) {}

    ObserverID observe(std::function<void(Property)> observer) override {
        return store_->observe(std::move(observer));
    }
    void removeObserver(ObserverID id) override { store_->removeObserver(id); }
    std::uint64_t revision() const override { return store_->revision(); }
    std::optional<std::vector<std::size_t>> changedInPlaceSince(std::uint64_t revision) const override {
        return store_->changedInPlaceSince(revision);
    }
    const AppSettings& settings() const override { return store_->settings(); }
    void setSettings(AppSettings settings) override { store_->setSettings(std::move(settings)); }
    const std::vector<PullRequest>& pullRequests() const override { return store_->pullRequests(); }
    const std::vector<PullRequest>& recentPullRequests() const override {
        return store_->recentPullRequests();
    }
    bool isRefreshing() const override { return store_->isRefreshing(); }
    const std::optional<Date>& lastRefreshed() const override { return store_->lastRefreshed(); }
    const std::map<std::string, std::string>& sourceErrors() const override { return store_->sourceErrors(); }
    const std::map<std::string, std::string>& addedErrors() const override { return store_->addedErrors(); }
    std::map<std::string, std::string> recentErrors() const override { return store_->recentErrors(); }
    const std::optional<std::string>& persistenceError() const override { return store_->persistenceError(); }
    const std::vector<AddedPullRequest>& added() const override { return store_->added(); }
    std::size_t visibleCount() const override { return store_->visibleCount(); }
    std::vector<PullRequest> visibleRecentPullRequests() const override {
        return store_->visibleRecentPullRequests();
    }
    // The vector holds plain pointers and owns no records, so it must not be used after the
    // records it points to are replaced or destroyed.
    std::vector<const PullRequest*> sortedVisibleRecords(PRSortOrder order) const override {
        return store_->sortedVisibleRecords(order);
    }
    bool isVisible(const PullRequest& pullRequest) const override { return store_->isVisible(pullRequest); }
    std::optional<PullRequest> pullRequest(const std::optional<PRKey>& key) const override {
        return store_->pullRequest(key);
    }
    bool isAuthoredByOthers(const PRKey& key) const override { return store_->isAuthoredByOthers(key); }
    void refresh(Completion done) override { store_->refresh(std::move(done)); }
    void cancel() override { store_->cancel(); }
    void merge(const PullRequest& pullRequest, ActionCompletion done) override {
        store_->merge(pullRequest, std::move(done));
    }
    void setAutoMerge(const PullRequest& pullRequest, bool enabled, ActionCompletion done) override {
        store_->setAutoMerge(pullRequest, enabled, std::move(done));
    }
    void removeLocally(const std::set<PRKey>& keys) override { store_->removeLocally(keys); }
    std::set<PRKey> pendingRemovalKeys() const override { return store_->pendingRemovalKeys(); }
    const std::set<PRKey>& hidden() const override { return store_->hidden(); }
    void hide(const PRKey& key) override { store_->hide(key); }
    void unhide(const PRKey& key) override { store_->unhide(key); }
    const std::string& query() const override { return store_->query(); }
    void setQuery(std::string query) override { store_->setQuery(std::move(query)); }
    bool showHidden() const override { return store_->showHidden(); }
    void setShowHidden(bool showHidden) override { store_->setShowHidden(showHidden); }
    bool showRecent() const override { return store_->showRecent(); }
    void setShowRecent(bool showRecent) override { store_->setShowRecent(showRecent); }
    const std::set<PRKey>& watched() const override { return store_->watched(); }
    void setWatched(std::set<PRKey> watched) override { store_->setWatched(std::move(watched)); }
    void setAdded(std::vector<AddedPullRequest> added) override { store_->setAdded(std::move(added)); }
    void setFinished(std::vector<FinishedPullRequest> finished) override {
        store_->setFinished(std::move(finished));
    }

  private:
    std::shared_ptr<PRListStore> store_;
};

// Holds the server as a plain member, where the other adapters share their core object through a
// pointer. Releasing the last reference to this object therefore destroys the server as well.
class IPCServerAccess final : public ModelIPCServer {
  public:
    IPCServerAccess(const std::string& socketPath, std::shared_ptr<IPCHandler> handler)
        : server_(socketPath, std::move(handler)) {}

    void start() override { server_.start(); }
    void stop() override { server_.stop(); }
    bool push(const std::string& topic, const JSONValue& payload, IPCConnectionID to) override {
        return server_.push(topic, payload, to);
    }
    void setOnDisconnect(std::function<void(IPCConnectionID)> callback) override {
        server_.setOnDisconnect(std::move(callback));
    }

  private:
    IPCServer server_;
};

}  // namespace

// Copies the environment into a map, so later changes to the process's variables do not show in a
// map already returned.
std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> environment;
    // The array ends with a null entry, and environ itself can be null, for example after
    // clearenv() on Linux.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        // An entry without an equals sign has no name to store its value under and is skipped.
        // Only the first sign splits the text: A=b=c gives the name A and the value b=c.
        if (equals == std::string::npos) continue;
        // emplace leaves an existing key alone, so when a name occurs twice the first entry
        // counts.
        environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return environment;
}

// Takes the core objects out of the adapters and builds the handler on them. The supervisor may be
// null and is then passed on as null; the engine may not, as it is dereferenced right away.
AppModelServices::WatchHandler AppModelServices::productionWatchHandler(
    const std::shared_ptr<ModelWatchEngine>& engine,
    const std::shared_ptr<ModelCommandSupervisor>& supervisor, PushFunction push) {
    auto handler = std::make_shared<WatchIPCHandler>(
        engine->watchEngine(), supervisor ? supervisor->commandSupervisor() : nullptr, std::move(push));
    // The server holds the handler; its disconnect notice must not keep the handler alive in turn.
    const std::weak_ptr<WatchIPCHandler> weak = handler;
    // Of the three fields only the first owns the handler. Once the last owner lets go of it,
    // connectionClosed does nothing and resend returns 0.
    return {handler,
            [weak](IPCConnectionID connection) {
                if (auto strong = weak.lock()) strong->connectionClosed(connection);
            },
            [weak](const std::set<std::int64_t>& seqs) -> std::int64_t {
                // The strong reference lasts for the whole call, so the handler cannot be
                // destroyed in the middle of a resend when its owners release it on another
                // thread.
                auto strong = weak.lock();
                return strong ? strong->resend(seqs) : 0;
            }};
}

// A forge whose tool was not found gets no entry at all, not a null client. With only gh found the
// map holds GitHub alone; with neither tool it is empty.
ForgeClientMap AppModelServices::productionClients(const ToolLocations& locations) {
    ForgeClientMap clients;
    if (const auto gh = locations.find(Forge::github); gh != locations.end()) {
        clients.emplace(Forge::github, std::make_shared<GitHubClient>(gh->second, forgeRunner()));
    }
    if (const auto glab = locations.find(Forge::gitlab); glab != locations.end()) {
        clients.emplace(Forge::gitlab, std::make_shared<GitLabClient>(glab->second, forgeRunner()));
    }
    return clients;
}

// The engine must not be null, since its change channel is fetched during this call. The watches
// are read later, each time the supervisor runs the function it is given here.
std::shared_ptr<ModelCommandSupervisor> AppModelServices::productionCommandSupervisor(
    const std::shared_ptr<ModelWatchEngine>& engine, const std::filesystem::path& baseDirectory,
    std::shared_ptr<Clock> clock) {
    // The supervisor keeps the function below, so a shared pointer in it would keep the engine
    // adapter alive for as long as the supervisor exists.
    std::weak_ptr<ModelWatchEngine> weakEngine = engine;
    auto supervisor = std::make_shared<CommandSupervisor>(
        // The supervisor reads the list after every change of the watches and looks only at their ids and
        // commands: the engine's own copies of just those cost a fraction of whole watches.
        [weakEngine] {
            auto engine = weakEngine.lock();
            // With the engine gone there are no watches to report, so the supervisor gets an empty
            // list instead of a failed call.
            if (!engine) return std::vector<Watch>{};
            // An engine without a core engine behind it can return null here. Its full watches
            // then serve instead, which give the same ids and commands at the cost of larger
            // copies.
            if (auto watchEngine = engine->watchEngine()) return watchEngine->watchCommands();
            return engine->watches();
        },
        engine->changes(), std::make_shared<ProcessCommandLauncher>(), baseDirectory, processEnvironment(),
        std::move(clock), CommandSupervisor::defaultStopGracePeriod,
        CommandSupervisor::defaultOutputByteLimit);
    return std::make_shared<SupervisorAccess>(std::move(supervisor));
}

std::shared_ptr<ModelWatchEngine> AppModelServices::productionWatchEngine(
    ForgeClientMap clients, const std::filesystem::path& directory, std::shared_ptr<Clock> clock) {
    // The clock is copied here and moved only in the next line, so the engine and the poller share
    // one clock. Moving it already here would leave the poller with a null pointer.
    auto engine = std::make_shared<WatchEngine>(std::move(clients), directory, clock);
    return std::make_shared<WatchEngineAccess>(std::move(engine), std::move(clock));
}

std::shared_ptr<ModelListStore> AppModelServices::productionListStore(
    AppSettings settings, ForgeClientMap clients, HiddenStore hiddenStore, std::shared_ptr<Clock> clock,
    std::shared_ptr<MainExecutor> executor) {
    return std::make_shared<ListStoreAccess>(PRListStore::make(std::move(settings), std::move(clients),
                                                               std::move(hiddenStore), std::move(clock),
                                                               std::move(executor)));
}

// Fills in each factory; nothing is built until one of them is called. An empty makeWatchHandler
// is not noticed here: calling it later, as AgentServices::compose does, throws
// std::bad_function_call.
AppModelServices AppModelServices::production(
    std::function<WatchHandler(const std::shared_ptr<ModelWatchEngine>&,
                               const std::shared_ptr<ModelCommandSupervisor>&, PushFunction)>
        makeWatchHandler,
    std::optional<std::filesystem::path> bundle) {
    AppModelServices services;
    services.makeClients = productionClients;
    services.makeWatchEngine = productionWatchEngine;
    services.makeCommandSupervisor = productionCommandSupervisor;
    services.makeWatchHandler = std::move(makeWatchHandler);
    services.makeIPCServer = productionIPCServer;
    services.makeListStore = productionListStore;
    // The bundle is bound here because the factory's signature has no parameter for it. The lambda
    // passes it on by const reference and does not move it out, so repeated calls see the same
    // bundle.
    services.makeUpdateController =
        [bundle = std::move(bundle)](
            const std::optional<AppVersion>& currentVersion, std::function<void()> terminate,
            std::function<void(const std::string&)> log, std::shared_ptr<MainExecutor> executor) {
            return productionUpdateController(currentVersion, bundle, std::move(terminate), std::move(log),
                                              std::move(executor));
        };
    return services;
}

std::shared_ptr<ModelIPCServer> AppModelServices::productionIPCServer(const std::string& socketPath,
                                                                      std::shared_ptr<IPCHandler> handler) {
    return std::make_shared<IPCServerAccess>(socketPath, std::move(handler));
}

// The checker and the installer are made together or not at all, while the relauncher is made in
// either case. The controller gets the id of the calling process along with the callbacks.
std::shared_ptr<UpdateController> AppModelServices::productionUpdateController(
    const std::optional<AppVersion>& currentVersion, const std::optional<std::filesystem::path>& bundle,
    std::function<void()> terminate, std::function<void(const std::string&)> log,
    std::shared_ptr<MainExecutor> executor) {
    // Read once for both the feed URL and the relauncher, so the two work from the same variables.
    const auto environment = processEnvironment();
    std::shared_ptr<UpdateChecking> checker;
    std::shared_ptr<UpdateInstalling> installer;
    // An empty bundle identifier counts like a missing version or bundle: checker and installer
    // stay null, and the controller is built without them. The test also guards the dereferences
    // of both optionals below.
    if (currentVersion && bundle && !Tarnwell::bundleIdentifier.empty()) {
        checker = std::make_shared<UpdateChecker>(UpdateChecker::feedURL(environment), *currentVersion,
                                                  std::make_shared<HTTPSession>());
        installer = std::make_shared<UpdateInstaller>(
            *bundle, *currentVersion, std::string(Tarnwell::bundleIdentifier),
            std::make_shared<StreamingDownloader>(), std::make_shared<CodeSignatureVerifier>());
    }
    auto relauncher = std::make_shared<Relauncher>(Relauncher::defaultOpener, environment);
    return std::make_shared<UpdateController>(std::move(checker), std::move(installer), std::move(relauncher),
                                              ::getpid(), UpdateController::defaultCheckInterval,
                                              std::move(terminate), std::move(log), std::move(executor));
}

}  // namespace tarnwell
