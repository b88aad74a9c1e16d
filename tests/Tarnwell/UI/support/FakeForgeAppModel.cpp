/*
 * Runs a real app model against an in-memory forge. launchModel writes a settings file with the
 * one source and builds the model over that directory; the other calls then pump the event loop
 * until the store reports what they wait for. The fixture and the model's client map share the
 * same fake, so lists set here are what a later refresh finds. The model has to be launched before
 * store() or refresh() is used.
 */
#include "tests/Tarnwell/UI/support/FakeForgeAppModel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "TarnwellCore/JSON/JSONFileStore.h"
#include "tests/Tarnwell/UI/support/QtAppModel.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui::test {

const Source FakeForgeAppModel::acme(Forge::github, std::nullopt, "acme");

FakeForgeAppModel::FakeForgeAppModel() {
    forge->setViewerLogin("me");
}

bool FakeForgeAppModel::startModel() {
    launchModel();
    return processEventsUntil([&] { return store()->lastRefreshed().has_value(); });
}

void FakeForgeAppModel::launchModel() {
    AppSettings settings = AppModel::defaultSettings();
    settings.sources = {acme};
    settings.checksForUpdates = false;
    std::filesystem::create_directories(dataDirectory());
    JSONFileStore<AppSettings>(dataDirectory() / "settings.json").save(settings);

    // The inner lambda holds its own shared pointer to the fake, so the client factory does not
    // depend on the fixture's lifetime.
    model = makeQtAppModel(dataDirectory(), [forge = forge](AppModel::Environment& environment) {
        environment.services.makeClients = [forge](const ToolLocations&) {
            return ForgeClientMap{{Forge::github, forge}};
        };
    });
}

bool FakeForgeAppModel::startModelWith(std::vector<PullRequest> open, std::vector<PullRequest> recent) {
    setOpen(std::move(open));
    // Emptiness is read first because the next line moves the vector away.
    const bool showRecent = !recent.empty();
    setRecent(std::move(recent));
    if (!startModel()) return false;
    if (!showRecent) return true;
    model->setShowRecent(true);
    // The first refresh has already ended, so an idle store alone would prove nothing; the recent
    // list must have arrived too.
    return processEventsUntil(
        [&] { return !store()->isRefreshing() && !store()->recentPullRequests().empty(); });
}

bool FakeForgeAppModel::refresh() {
    bool done = false;
    model->store()->refresh([&] { done = true; });
    if (!processEventsUntil([&] { return done; })) return false;
    QCoreApplication::processEvents();
    return true;
}

void FakeForgeAppModel::shutDownModel() {
    if (!model) return;
    EXPECT_TRUE(shutDownQtAppModel(*model));
    // Clearing the pointer makes a second call return early.
    model.reset();
}

void FakeForgeAppModel::setOpen(std::vector<PullRequest> pullRequests) {
    forge->setOpenPullRequests(acme, PullRequestListing{std::move(pullRequests), false});
}

void FakeForgeAppModel::setRecent(std::vector<PullRequest> pullRequests) {
    forge->setClosedPullRequests(acme, std::move(pullRequests));
}

}  // namespace tarnwell::ui::test
