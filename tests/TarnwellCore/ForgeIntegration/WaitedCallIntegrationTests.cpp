#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "TarnwellCore/Forge/CommandRunnerError.h"
#include "TarnwellCore/Forge/GitHubClient.h"
#include "TarnwellCore/Forge/ProcessCommandRunner.h"
#include "TarnwellCore/Support/Clock.h"
#include "TarnwellCore/Watch/WatchEngine.h"
#include "tests/support/ForgeDouble.h"
#include "tests/support/TemporaryDirectory.h"

// Requests an agent waits on, made through the real gh while the forge never answers: they fail with the
// shorter limit of a waited-on request, well inside the helper's 60 seconds, although the runner's limit
// for refreshes is an hour away.
namespace tarnwell {
namespace {

using namespace std::chrono_literals;

TEST(WaitedCallIntegration, AddAndWatchFailWithinTheWaitedLimitWhenGhStalls) {
    if (!ForgeDouble::canListen()) GTEST_SKIP() << "needs root or a network namespace to listen on port 443";
    ForgeDouble forge(JSONValue::object({{"viewer", "octocat"}, {"delaySeconds", 600}}));

    tarnwell::testing::TemporaryDirectory directory;
    auto runner = std::make_shared<ProcessCommandRunner>(50ms, 100ms, 1h, 1500ms);
    WatchEngine engine({{Forge::github, std::make_shared<GitHubClient>("/usr/bin/gh", runner)}},
                       directory.path(), SystemClock::shared());
    const std::string url = "https://localhost/acme/widgets/pull/1";
    const auto expected = CommandRunnerError::timedOut("/usr/bin/gh", 1500ms);
    for (const auto& request : {std::function<void()>([&] { engine.add(url, {}); }),
                                std::function<void()>([&] { engine.watch(url, {}); })}) {
        try {
            request();
            ADD_FAILURE() << "the stalled forge answered";
        } catch (const CommandRunnerError& error) {
            EXPECT_EQ(error, expected) << error.what();
        }
    }
    EXPECT_TRUE(engine.added().empty());
    EXPECT_TRUE(engine.watches().empty());
}

}  // namespace
}  // namespace tarnwell
