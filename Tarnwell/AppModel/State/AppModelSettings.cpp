/*
 * Turns the settings into running state: loads them with defaults as fallback, applies edits,
 * saves them, and rebuilds the list store when the sources or the resolved tools change. An edit
 * goes through updateSettings, which saves first and then starts only the follow-up work the
 * difference calls for. Source and tool changes meet in scheduleApply, whose delayed task calls
 * apply. The rebuild test compares clientLocations(cliStatus_) with clientLocations_, the tool
 * paths the current store was made for, so clientLocations_ must change together with store_.
 */
#include <utility>

#include "Tarnwell/AppModel/Settings/SettingsQuarantine.h"
#include "Tarnwell/AppModel/State/AppModel.h"
#include "TarnwellCore/Support/FileError.h"
#include "TarnwellCore/Support/Text.h"

namespace tarnwell {

AppSettings AppModel::defaultSettings() {
    return AppSettings({}, AppSettings::defaultRefreshInterval, std::nullopt, std::nullopt,
                       PRSortOrder::updated, true);
}

// Doesn't let a std::exception out: on failure the defaults stay in place and message says why.
// Only an error other than FileError sets undecodable, because then the file was there but its
// content made no sense. An empty result from the store also means defaults, without a message.
AppModel::LoadedSettings AppModel::loadSettings(const SettingsStore& store) {
    LoadedSettings loaded{defaultSettings(), std::nullopt, false};
    try {
        if (auto settings = store.loadThrowing()) loaded.settings = std::move(*settings);
    } catch (const FileError& error) {
        loaded.message = error.what();
    } catch (const std::exception& error) {
        loaded.message = store.path().string() + " isn't valid settings JSON: " + error.what();
        loaded.undecodable = true;
    }
    return loaded;
}

// Drops sources whose owner is blank and trims the rest, keeping order and duplicates. Owners "
// acme " and "  " give a single source, "acme".
std::vector<Source> AppModel::normalizedSources(const std::vector<Source>& sources) {
    std::vector<Source> normalized;
    for (const Source& source : sources) {
        std::string owner = text::trimmed(source.owner);
        if (owner.empty()) continue;
        normalized.emplace_back(source.forge, source.host, std::move(owner));
    }
    return normalized;
}

std::map<Forge, AppModel::CLIStatus> AppModel::cliStatus(const AppSettings& settings,
                                                         const CLILocator& locator) {
    std::map<Forge, CLIStatus> status;
    for (Forge forge : allForges) {
        // Every forge other than github reads glabPath.
        const auto& configured = forge == Forge::github ? settings.ghPath : settings.glabPath;
        std::optional<std::string> overridePath;
        if (configured) {
            std::string path = text::trimmed(*configured);
            // A path of only spaces counts as no override, so resolved equals detected and
            // hasOverride stays false.
            if (!path.empty()) overridePath = std::move(path);
        }
        const std::string_view tool = cliName(forge);
        CLIStatus entry;
        entry.detected = locator.locate(tool);
        // With an override, the result of that lookup stands as it is; detected isn't used as a
        // fallback here.
        entry.resolved =
            overridePath ? locator.locate(tool, std::string_view(*overridePath)) : entry.detected;
        entry.hasOverride = overridePath.has_value();
        status.emplace(forge, std::move(entry));
    }
    return status;
}

// Forges without a resolved tool are left out, so comparing two of these maps also notices a tool
// that appeared or vanished.
ToolLocations AppModel::clientLocations(const std::map<Forge, CLIStatus>& status) {
    ToolLocations locations;
    for (const auto& [forge, entry] : status) {
        if (entry.resolved) locations.emplace(forge, *entry.resolved);
    }
    return locations;
}

AppSettings AppModel::storeSettings() const {
    AppSettings copy = settings_;
    copy.sources = normalizedSources(settings_.sources);
    return copy;
}

// The mutation works on a copy, so an edit that ends up equal to the current settings costs no
// save and no notification.
void AppModel::updateSettings(const std::function<void(AppSettings&)>& mutation) {
    AppSettings next = settings_;
    mutation(next);
    if (next == settings_) return;

    // Kept because the assignment below overwrites settings_, and each check after it needs the
    // earlier values.
    const AppSettings old = settings_;
    assign(settings_, std::move(next), Property::settings);
    saveSettings();

    if (old.refreshInterval() != settings_.refreshInterval()) startRefreshLoop();
    if (old.checksForUpdates != settings_.checksForUpdates && updates_) {
        updates_->setAutomaticChecks(settings_.checksForUpdates);
    }
    if (old.ghPath != settings_.ghPath || old.glabPath != settings_.glabPath) {
        assign(cliStatus_, cliStatus(settings_, locator_), Property::cliStatus);
    }
    // Compares the normalized lists, so adding a row with a blank owner is saved but doesn't
    // refresh the list. One scheduled apply is enough for both branches, since apply compares the
    // tool locations itself.
    if (normalizedSources(old.sources) != normalizedSources(settings_.sources)) {
        scheduleApply();
    } else if (clientLocations(cliStatus_) != clientLocations_) {
        scheduleApply();
    }
}

void AppModel::saveSettings() {
    try {
        if (settingsFileUndecodable_) {
            // The first save would replace what the user wrote with defaults; keep their file beside it.
            moveUndecodableSettingsAside(settingsStore_.path(), now(), settingsFaults_);
            // Cleared only after the move: if that throws, the save is skipped and the next save
            // tries the move again.
            settingsFileUndecodable_ = false;
        }
        settingsStore_.save(settings_);
    } catch (const std::exception& error) {
        assign(settingsSaveError_, std::optional<std::string>(error.what()), Property::settingsSaveError);
        return;
    }
    assign(settingsSaveError_, std::optional<std::string>(), Property::settingsSaveError);
    assign(settingsLoadError_, std::optional<std::string>(), Property::settingsLoadError);
}

void AppModel::refreshCLIStatus() {
    assign(cliStatus_, cliStatus(settings_, locator_), Property::cliStatus);
    if (clientLocations(cliStatus_) != clientLocations_) scheduleApply();
}

// Merges bursts of changes into one apply. Each call raises the generation and its task runs only
// if the number is still current: with calls 4 and 5 inside the delay, task 4 sees 5 and returns.
// Shutdown raises the number too, which cancels a waiting task.
void AppModel::scheduleApply() {
    const std::uint64_t generation = ++applyGeneration_;
    executor_->postAfter(applyDelay, [weak = weak_from_this(), generation] {
        auto self = weak.lock();
        if (!self || generation != self->applyGeneration_) return;
        self->apply();
    });
}

// With unchanged tools the existing store just takes the new settings. Otherwise a new store is
// built around new clients, and what the user sees is carried over from the old one.
void AppModel::apply(Completion done) {
    const ToolLocations locations = clientLocations(cliStatus_);
    if (locations == clientLocations_) {
        store_->setSettings(storeSettings());
        refreshStoreAfterChange(std::move(done));
        return;
    }

    const std::shared_ptr<ModelListStore> old = store_;
    ForgeClientMap clients = services_.makeClients(locations);
    auto fresh = services_.makeListStore(storeSettings(), clients, hiddenStore_, clock_, executor_);
    fresh->setQuery(old->query());
    fresh->setShowHidden(old->showHidden());
    fresh->setShowRecent(old->showRecent());
    fresh->setWatched(old->watched());
    fresh->removeLocally(old->pendingRemovalKeys());
    fresh->setAdded(added_);
    fresh->setFinished(finished_);
    // Makes the new store's hidden set equal to the old one's. If the old has A and B and the new
    // has B and C, A is hidden and C is unhidden. The sets are copied because hide and unhide
    // change the store while the loop runs.
    const std::set<PRKey> oldHidden = old->hidden();
    for (const PRKey& key : oldHidden) {
        if (!fresh->hidden().contains(key)) fresh->hide(key);
    }
    const std::set<PRKey> freshHidden = fresh->hidden();
    for (const PRKey& key : freshHidden) {
        if (!oldHidden.contains(key)) fresh->unhide(key);
    }
    old->cancel();
    clientLocations_ = locations;
    assign(store_, std::move(fresh), Property::store);

    // The refresh is posted only after the engine has the new clients. It is skipped, along with
    // done, when the model is gone or shutting down.
    runInBackground("model-clients", [engine = engine_, clients = std::move(clients), executor = executor_,
                                      weak = weak_from_this(), done = std::move(done)](std::stop_token) {
        // Polling must use the same tools as the list.
        engine->setClients(clients);
        executor->post([weak, done] {
            auto self = weak.lock();
            if (!self || self->shutdownState_ != ShutdownState::none) return;
            self->refreshStoreAfterChange(done);
        });
    });
}

}  // namespace tarnwell
