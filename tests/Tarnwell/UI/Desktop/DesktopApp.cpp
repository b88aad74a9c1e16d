#include "DesktopApp.h"

#include "Tarnwell/AppModel/ModelListStore.h"
#include "Tarnwell/UI/Shell/QtMainExecutor.h"
#include "TarnwellCore/JSON/JSONFileStore.h"
#include "TarnwellCore/ListStore/PRListStore.h"
#include "support/NoWatchHandler.h"

namespace tarnwell::ui::test {

namespace {
const Source acme(Forge::github, std::nullopt, "acme");
}

PullRequest DesktopAppTest::makePR(std::int64_t number) {
    PullRequest pr;
    pr.key = PRKey(Forge::github, "github.com", "acme/rocket", number);
    pr.nodeID = "PR_node" + std::to_string(number);
    pr.title = number == 1 ? "Teach the launch sequence to wait for the weather report before it counts down"
                           : "Change number " + std::to_string(number);
    pr.url = *URL::parse("https://github.com/acme/rocket/pull/" + std::to_string(number));
    pr.author = "me";
    pr.ci = number % 2 ? CIStatus::passing : CIStatus::pending;
    pr.review = number % 3 ? ReviewDecision::approved : ReviewDecision::reviewRequired;
    pr.updatedAt = Date::fromUnixSeconds(Date::now().unixSeconds() - static_cast<double>(number) * 900);
    pr.createdAt = Date::fromUnixSeconds(pr.updatedAt.unixSeconds() - 86400);
    return pr;
}

void DesktopAppTest::SetUp() {
    DesktopTest::SetUp();
    forge->setViewerLogin("me");
    open = {makePR(1), makePR(2), makePR(3)};
    forge->setOpenPullRequests(acme, PullRequestListing{open, false});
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
    ASSERT_TRUE(processEventsUntil([&] { return model->store()->listStore()->lastRefreshed().has_value(); }));
}

void DesktopAppTest::TearDown() {
    DesktopTest::TearDown();
    if (!model) return;
    bool done = false;
    model->shutdown([&] { done = true; });
    EXPECT_TRUE(processEventsUntil([&] { return done; }));
    model.reset();
}

}  // namespace tarnwell::ui::test
