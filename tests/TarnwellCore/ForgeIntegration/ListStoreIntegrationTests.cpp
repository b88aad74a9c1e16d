#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "TarnwellCore/Forge/GitHubClient.h"
#include "TarnwellCore/Forge/ProcessCommandRunner.h"
#include "TarnwellCore/ListStore/PRListStore.h"
#include "tests/TarnwellCore/Forge/GitHubFixtures.h"
#include "tests/support/ForgeDouble.h"
#include "tests/support/TemporaryDirectory.h"

// The list store filled through the real gh from the forge double: open pull requests of a source, an added
// one by node id, and a merge whose follow-up refresh still sees the merged pull request in the search.
namespace tarnwell {
namespace {

using namespace githubfixtures;

const std::string host = "localhost";

std::vector<std::string> nodeIDs(const std::vector<PullRequest>& pullRequests) {
    std::vector<std::string> ids;
    for (const auto& pullRequest : pullRequests) ids.push_back(pullRequest.nodeID);
    return ids;
}

TEST(ListStoreIntegration, FillsTheStoreFromGhAndMerges) {
    if (!ForgeDouble::canListen()) GTEST_SKIP() << "needs root or a network namespace to listen on port 443";

    auto first = prNode("PR_1", 1, "acme/widgets", host);
    auto second = prNode("PR_2", 2, "acme/widgets", host);
    second["updatedAt"] = "2024-05-03T10:00:00Z";
    auto foreign = prNode("PR_9", 9, "friends/tools", host);
    foreign["author"] = JSONValue::object({{"login", "someone"}});
    // Looked up by node id, which asks for the state.
    foreign["state"] = "OPEN";
    JSONValue::Object nodes{
        {"PR_1", JSONValue(first)}, {"PR_2", JSONValue(second)}, {"PR_9", JSONValue(foreign)}};
    // The search answers are fixed, so after the merge the forge still lists PR_1 as open, as GitHub's search
    // does for a while.
    ForgeDouble forge(JSONValue::object(
        {{"viewer", "octocat"},
         {"nodes", JSONValue(nodes)},
         {"search", JSONValue::object({{"open", JSONValue::array({JSONValue::array({"PR_1", "PR_2"})})}})}}));

    const auto directory =
        std::filesystem::temp_directory_path() / ("tarnwell-list-store-e2e-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    auto executor = std::make_shared<ManualMainExecutor>();
    auto runner = std::make_shared<ProcessCommandRunner>(ProcessCommandRunner::defaultPipeGracePeriod,
                                                         ProcessCommandRunner::defaultKillGracePeriod,
                                                         std::chrono::minutes(2));
    AppSettings settings;
    settings.sources = {Source(Forge::github, host, "acme")};
    auto store = PRListStore::make(
        settings, {{Forge::github, std::make_shared<GitHubClient>("/usr/bin/gh", runner)}},
        PRListStore::HiddenStore(directory / "hidden.json"), std::make_shared<VirtualClock>(), executor);
    store->setAdded({AddedPullRequest{PRKey(Forge::github, host, "friends/tools", 9), "PR_9", Date{0}}});

    bool refreshed = false;
    store->refresh([&] { refreshed = true; });
    ASSERT_TRUE(executor->runUntil([&] { return refreshed; }, std::chrono::minutes(2)));
    EXPECT_TRUE(store->sourceErrors().empty()) << store->sourceErrors().begin()->second;
    EXPECT_TRUE(store->addedErrors().empty());
    EXPECT_EQ(nodeIDs(store->pullRequests()), (std::vector<std::string>{"PR_2", "PR_1", "PR_9"}));
    EXPECT_EQ(store->authoredByOthers(), (std::set{PRKey(Forge::github, host, "friends/tools", 9)}));

    std::optional<std::exception_ptr> merged;
    store->merge(*store->pullRequest(PRKey(Forge::github, host, "acme/widgets", 1)),
                 [&](std::exception_ptr error) { merged = error; });
    ASSERT_TRUE(executor->runUntil([&] { return merged.has_value(); }, std::chrono::minutes(2)));
    EXPECT_EQ(*merged, nullptr);
    EXPECT_EQ(forge.effects().size(), 1u);
    EXPECT_EQ(nodeIDs(store->pullRequests()), (std::vector<std::string>{"PR_2", "PR_9"}));

    std::weak_ptr<PRListStore> gone = store;
    store.reset();
    EXPECT_TRUE(executor->runUntil([&] { return gone.expired(); }));
    std::filesystem::remove_all(directory);
}

// A gh stalled on the network (the forge takes ten minutes to answer) holds one refresh for the runner's
// limit, and not the refreshes after it: the source gets the error, the refresh ends, the next one runs.
TEST(ListStoreIntegration, RefreshEndsAtTheTimeLimitWhenGhStalls) {
    if (!ForgeDouble::canListen()) GTEST_SKIP() << "needs root or a network namespace to listen on port 443";
    ForgeDouble forge(JSONValue::object({{"viewer", "octocat"}, {"delaySeconds", 600}}));

    tarnwell::testing::TemporaryDirectory directory;
    auto executor = std::make_shared<ManualMainExecutor>();
    auto runner = std::make_shared<ProcessCommandRunner>(
        std::chrono::milliseconds(50), std::chrono::milliseconds(100), std::chrono::milliseconds(1500));
    AppSettings settings;
    settings.sources = {Source(Forge::github, host, "acme")};
    auto store =
        PRListStore::make(settings, {{Forge::github, std::make_shared<GitHubClient>("/usr/bin/gh", runner)}},
                          PRListStore::HiddenStore(directory.path() / "hidden.json"),
                          std::make_shared<VirtualClock>(), executor);

    for (int refresh = 0; refresh < 2; ++refresh) {
        bool refreshed = false;
        store->refresh([&] { refreshed = true; });
        // Far beyond the limit, far below forever.
        ASSERT_TRUE(executor->runUntil([&] { return refreshed; }, std::chrono::minutes(1)))
            << "refresh " << refresh;
        ASSERT_EQ(store->sourceErrors().size(), 1u);
        EXPECT_EQ(store->sourceErrors().begin()->second,
                  "gh didn't finish within 1.5 seconds and was stopped.");
    }
    EXPECT_GE(forge.operations().size(), 2u);
    std::weak_ptr<PRListStore> gone = store;
    store.reset();
    EXPECT_TRUE(executor->runUntil([&] { return gone.expired(); }));
}

}  // namespace
}  // namespace tarnwell
