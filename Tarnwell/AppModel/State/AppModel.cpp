/*
 * Brings the model to life and gives its other methods their two ways across threads. The
 * constructor loads the settings, derives tool locations and forge clients from them and wires the
 * services without starting work; `start` then launches the loops through weak pointers to the
 * finished object. Blocking calls go out through `runInBackground` and come back through the
 * executor, where a result that finds the model gone is dropped. Observers are told through
 * `notify`, which the state-changing methods call on the main thread.
 */
#include "Tarnwell/AppModel/State/AppModel.h"

#include <utility>

#include "Tarnwell/AppModel/Services/AgentServices.h"
#include "TarnwellCore/JSON/SavedDataFiles.h"
#include "TarnwellCore/Support/SystemLog.h"

namespace tarnwell {

std::shared_ptr<AppModel> AppModel::make(const std::filesystem::path& directory,
                                         const std::string& socketPath, CLILocator locator,
                                         Environment environment) {
    // The constructor is private, so `std::make_shared` cannot reach it. `start` is a separate
    // step because `weak_from_this` gives an empty pointer until a `shared_ptr` owns the object.
    std::shared_ptr<AppModel> model(
        new AppModel(directory, socketPath, std::move(locator), std::move(environment)));
    model->start();
    return model;
}

AppModel::AppModel(const std::filesystem::path& directory, const std::string& socketPath, CLILocator locator,
                   Environment environment)
    : settingsStore_(directory / "settings.json", environment.settingsFaults),
      hiddenStore_(directory / "hidden.json"),
      locator_(std::move(locator)),
      executor_(std::move(environment.executor)),
      clock_(std::move(environment.clock)),
      services_(std::move(environment.services)),
      requestTermination_(std::move(environment.requestTermination)),
      logUpdateMessage_(std::move(environment.logUpdateMessage)),
      settingsFaults_(std::move(environment.settingsFaults)),
      directory_(directory),
      socketPath_(socketPath) {
    // Before anything here saves: the temporary files of saves that a killed process never finished.
    removeLeftoverSaveFiles(directory);
    LoadedSettings loaded = loadSettings(settingsStore_);
    // Each step feeds the next: settings and locator give the status, the status gives the
    // locations, the locations give the clients. `locator_` is read here because the parameter was
    // already moved from in the initialiser list.
    auto status = cliStatus(loaded.settings, locator_);
    auto locations = clientLocations(status);
    auto clients = services_.makeClients(locations);

    // Gets `clients` before the list store takes them by move further down.
    AgentServices agents = AgentServices::compose(services_, clients, directory, socketPath, clock_);
    relay_ = std::move(agents.relay);
    watchHandler_ = std::move(agents.watchHandler);
    ipcServer_ = std::move(agents.server);

    settings_ = std::move(loaded.settings);
    settingsLoadError_ = std::move(loaded.message);
    settingsFileUndecodable_ = loaded.undecodable;
    cliStatus_ = std::move(status);
    clientLocations_ = std::move(locations);

    // `storeSettings` takes no argument and works from the model's own state, so `settings_` has
    // to be in place before this call.
    store_ = services_.makeListStore(storeSettings(), std::move(clients), hiddenStore_, clock_, executor_);
    engine_ = std::move(agents.engine);
    supervisor_ = std::move(agents.supervisor);
    currentVersion_ = environment.currentVersion;
}

AppModel::~AppModel() = default;

void AppModel::start() {
    std::weak_ptr<AppModel> weak = weak_from_this();
    // The factory may be empty; `updates_` then stays null, which is why it is tested again below.
    if (services_.makeUpdateController) {
        updates_ = services_.makeUpdateController(
            currentVersion_,
            [weak] {
                if (auto self = weak.lock()) self->terminateApplication();
            },
            [weak](const std::string& message) {
                if (auto self = weak.lock()) self->logUpdateMessage(message);
            },
            executor_);
    }
    store_->setShowRecent(false);
    startStartupTask();
    startRefreshLoop();
    startCommandObservation();
    startWatchService();
    if (updates_) updates_->setAutomaticChecks(settings_.checksForUpdates);
}

AppModel::ObserverID AppModel::observe(std::function<void(Property)> observer) {
    return observers_.add(std::move(observer));
}

void AppModel::removeObserver(ObserverID id) {
    observers_.remove(id);
}

void AppModel::notify(Property property) {
    observers_.notify(property);
}

void AppModel::post(std::function<void(AppModel&)> job) {
    executor_->post([weak = weak_from_this(), job = std::move(job)] {
        if (auto self = weak.lock()) job(*self);
    });
}

void AppModel::runInBackground(std::string name, std::function<void(std::stop_token)> work) {
    // The first job of a name finds an empty slot and creates its pool; later ones reuse it. The
    // map has no lock, so calls belong on the main thread. `name` is moved only after the lookup
    // and the pool have used it.
    auto& pool = background_[name];
    if (!pool) pool = std::make_unique<WorkerPool>(name, backgroundJobsPerName);
    pool->submit(std::move(name), [work = std::move(work)](std::stop_token stop) {
        try {
            work(stop);
        } catch (...) {
            // Work reports its own failures.
        }
    });
}

void AppModel::startStartupTask() {
    runInBackground("model-startup", [engine = engine_, executor = executor_,
                                      weak = weak_from_this()](std::stop_token stop) {
        auto added = engine->added();
        auto finished = engine->finished();
        // A stop during the two engine calls discards both results instead of posting them.
        if (stop.stop_requested()) return;
        executor->post([weak, added = std::move(added), finished = std::move(finished)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            // Passing false keeps both setters from queuing refreshes of their own; the single
            // refresh below covers both lists.
            self->setAdded(std::move(added), false);
            self->setFinished(std::move(finished), false);
            // Read now: a store rebuilt meanwhile is the one to refresh.
            self->store_->refresh([] {});
        });
    });
}

void AppModel::refreshStoreAfterChange(Completion done) {
    auto store = store_;
    // An empty `done` becomes a no-op, so `finish` can be called without a test.
    Completion finish = done ? std::move(done) : [] {};
    if (!store->isRefreshing()) {
        store->refresh(std::move(finish));
        return;
    }
    // The refresh in flight may have fetched before the change; one more after it sees the change. The
    // store is held weakly: its own waiter list keeps this continuation.
    store->refresh([weak = std::weak_ptr<ModelListStore>(store), finish = std::move(finish)] {
        if (auto store = weak.lock()) {
            store->refresh(finish);
        } else {
            // The caller still gets its completion when the store has gone in the meantime.
            finish();
        }
    });
}

}  // namespace tarnwell
