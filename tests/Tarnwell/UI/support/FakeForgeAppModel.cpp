#include "tests/Tarnwell/UI/support/FakeForgeAppModel.h"

#include <gtest/gtest.h>

#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/UI/Shell/QtMainExecutor.h"
#include "TarnwellCore/JSON/JSONFileStore.h"
#include "tests/Tarnwell/UI/support/NoWatchHandler.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui::test {

const Source FakeForgeAppModel::acme(Forge::github, std::nullopt, "acme");

FakeForgeAppModel::FakeForgeAppModel() {
    forge->setViewerLogin("me");
}

bool FakeForgeAppModel::startModel() {
    AppSettings settings = AppModel::defaultSettings();
    settings.sources = {acme};
    settings.checksForUpdates = false;
    std::filesystem::create_directories(dataDirectory());
    JSONFileStore<AppSettings>(dataDirectory() / "settings.json").save(settings);

    AppModel::Environment environment;
    environment.executor = std::make_shared<QtMainExecutor>();
    environment.clock = SystemClock::shared();
    environment.services = AppModelServices::production(noWatchHandler, std::nullopt);
    environment.services.makeClients = [forge = forge](const ToolLocations&) {
        return ForgeClientMap{{Forge::github, forge}};
    };
    CLILocator noTools;
    noTools.searchPaths = {};
    model = AppModel::make(dataDirectory(), (directory.path() / "tarnwell.sock").string(), noTools,
                           std::move(environment));
    return processEventsUntil([&] { return store()->lastRefreshed().has_value(); });
}

void FakeForgeAppModel::shutDownModel() {
    if (!model) return;
    bool done = false;
    model->shutdown([&] { done = true; });
    EXPECT_TRUE(processEventsUntil([&] { return done; }));
    model.reset();
}

std::shared_ptr<PRListStore> FakeForgeAppModel::store() const {
    return model->store()->listStore();
}

void FakeForgeAppModel::setOpen(std::vector<PullRequest> pullRequests) {
    forge->setOpenPullRequests(acme, PullRequestListing{std::move(pullRequests), false});
}

}  // namespace tarnwell::ui::test
