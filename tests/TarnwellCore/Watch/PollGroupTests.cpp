/*
 * Exercises the two steps of a poll: buildPollGroups sorts watches and added pull requests into
 * groups by forge host, and fetchPollGroup asks a group's client for the viewer and the activity.
 * The grouping tests use the clients only as pointers to compare, while the fetch test drives the
 * fake GitHub client and counts its calls. gtest makes a new fixture for each test, so a test may
 * erase a forge or inject failures without touching the others.
 */
#include <gtest/gtest.h>

#include "TarnwellCore/Forge/ForgeError.h"
#include "TarnwellCore/Watch/PollGroup.h"
#include "WatchEngineFixture.h"

namespace tarnwell::testing {
namespace {

using Operation = FakeForgeClient::Operation;

PRKey gitlabKey(std::int64_t number) {
    return PRKey(Forge::gitlab, "gitlab.example", "group/project", number);
}

// The "NODE_" prefix differs from the "PR_" that makeWatch uses, so a node ID shows where a
// request came from: for number 2 it is "NODE_2" from the record and "PR_2" from the watch.
AddedPullRequest addedRecord(const PRKey& key) {
    return AddedPullRequest{key, "NODE_" + std::to_string(key.number), Date{800'000'000}};
}

std::vector<PRKey> requestKeys(const PollGroup& group) {
    std::vector<PRKey> keys;
    for (const auto& request : group.requests) keys.push_back(request.key);
    return keys;
}

class PollGroupTest : public ::testing::Test {
  protected:
    std::shared_ptr<FakeForgeClient> github_ = std::make_shared<FakeForgeClient>(Forge::github);
    std::shared_ptr<FakeForgeClient> gitlab_ = std::make_shared<FakeForgeClient>(Forge::gitlab);
    std::map<Forge, std::shared_ptr<ForgeClient>> clients_{{Forge::github, github_},
                                                           {Forge::gitlab, gitlab_}};
};

TEST_F(PollGroupTest, GroupsFollowWatchesThenAddedPullRequests) {
    // Same forge as github.com but another host, so it must land in a group of its own: grouping
    // goes by host, not by forge alone.
    const PRKey enterprise = PRKey(Forge::github, "ghe.example", "octo/widgets", 9);
    // The order of this list sets the order of the groups: w_lab puts gitlab.example first, w_hub
    // puts github.com second. The merged w_done must appear in no group.
    const std::vector<Watch> watches = {
        makeWatch("w_lab", gitlabKey(1)),
        makeWatch("w_done", githubKey(7), WatchState::merged, Date{800'000'000}),
        makeWatch("w_hub", githubKey(2)),
        makeWatch("w_hub2", githubKey(2)),
    };
    // The enterprise record leads this list, yet its group comes last, because the hosts of the
    // watches are placed before those of added records.
    const std::vector<AddedPullRequest> added = {addedRecord(enterprise),
                                                 addedRecord(githubKey(2, "Octo/Widgets")),
                                                 addedRecord(githubKey(3)), addedRecord(gitlabKey(4))};

    const auto groups = buildPollGroups(watches, added, clients_, [](const ForgeHost& host) {
        return host.host == "github.com" ? std::optional<std::string>("me") : std::nullopt;
    });

    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].host, (ForgeHost{Forge::gitlab, "gitlab.example"}));
    EXPECT_EQ(groups[0].client, clients_[Forge::gitlab]);
    EXPECT_EQ(groups[0].watchIDs, (std::vector<std::string>{"w_lab"}));
    EXPECT_EQ(groups[0].addedKeys, (std::vector<PRKey>{gitlabKey(4)}));
    EXPECT_EQ(requestKeys(groups[0]), (std::vector<PRKey>{gitlabKey(1), gitlabKey(4)}));
    EXPECT_EQ(groups[0].cachedViewer, std::nullopt);

    // Two watches of one pull request and an added record differing only in the repository's case: one
    // request, made from the watch.
    EXPECT_EQ(groups[1].host, (ForgeHost{Forge::github, "github.com"}));
    EXPECT_EQ(groups[1].watchIDs, (std::vector<std::string>{"w_hub", "w_hub2"}));
    EXPECT_EQ(groups[1].addedKeys, (std::vector<PRKey>{githubKey(2, "Octo/Widgets"), githubKey(3)}));
    EXPECT_EQ(requestKeys(groups[1]), (std::vector<PRKey>{githubKey(2), githubKey(3)}));
    // "PR_2", the node ID of w_hub. The added record of the same pull request holds "NODE_2", so a
    // request made from the record would fail here.
    EXPECT_EQ(groups[1].requests[0].nodeID, watches[2].nodeID);
    EXPECT_EQ(groups[1].requests[1], added[2].placeholder());
    EXPECT_EQ(groups[1].cachedViewer, "me");

    EXPECT_EQ(groups[2].host, (ForgeHost{Forge::github, "ghe.example"}));
    // This host has no watch; the added record alone is enough to open a group.
    EXPECT_TRUE(groups[2].watchIDs.empty());
}

TEST_F(PollGroupTest, ForgeWithoutClientGetsNoGroup) {
    // With the client gone, both the GitLab watch and the GitLab added record are left out without
    // an error, and the GitHub group is still built.
    clients_.erase(Forge::gitlab);
    const auto groups = buildPollGroups({makeWatch("w_lab", gitlabKey(1)), makeWatch("w_hub", githubKey(2))},
                                        {addedRecord(gitlabKey(3))}, clients_, {});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].watchIDs, (std::vector<std::string>{"w_hub"}));
    EXPECT_TRUE(buildPollGroups({}, {}, clients_, {}).empty());
}

TEST_F(PollGroupTest, RequestStubCarriesTheWatchIdentity) {
    const Watch watch = makeWatch("w_1", githubKey(5));
    const PullRequest request = pollRequest(watch);
    EXPECT_EQ(request.key, watch.key);
    EXPECT_EQ(request.nodeID, watch.nodeID);
    EXPECT_EQ(request.title, watch.title);
    EXPECT_EQ(request.url, watch.url);
    EXPECT_EQ(request.createdAt, watch.createdAt);
    // The stub takes both dates from the watch's creation date.
    EXPECT_EQ(request.updatedAt, watch.createdAt);
    EXPECT_EQ(request.state, PRState::open);
    EXPECT_TRUE(request.author.empty());
}

TEST_F(PollGroupTest, FetchAbsorbsFailures) {
    github_->setViewerLogin("octocat");
    github_->setActivity(githubKey(1), PRActivity{});
    PollGroup group;
    group.host = ForgeHost{Forge::github, "github.com"};
    group.client = github_;
    group.requests = {makePullRequest(githubKey(1))};

    auto result = fetchPollGroup(group, {});
    EXPECT_EQ(result.viewer, "octocat");
    ASSERT_TRUE(result.activity);
    EXPECT_EQ(result.activity->size(), 1u);

    // A cached viewer is not asked for again.
    group.cachedViewer = "cached";
    result = fetchPollGroup(group, {});
    EXPECT_EQ(result.viewer, "cached");
    // Still the one call of the first fetch, so the second fetch used the cached login.
    EXPECT_EQ(github_->callCount(Operation::viewerLogin), 1u);

    // Activity failing keeps the viewer; the viewer failing skips the activity.
    github_->setFailure(Operation::activity, std::make_exception_ptr(ForgeError::notFound(githubKey(1))));
    result = fetchPollGroup(group, {});
    // A failed activity fetch gives no value at all, which keeps it distinct from a fetch that
    // succeeded and found nothing.
    EXPECT_EQ(result, (PollResult{"cached", std::nullopt}));

    // With a viewer cached the login would not be requested, and the failure set next would never
    // show.
    group.cachedViewer.reset();
    github_->setFailure(Operation::viewerLogin, std::make_exception_ptr(ForgeError::notFound(githubKey(1))));
    // The activity failure set above is still in force, so an empty result would look the same
    // whether or not activity was requested. Only the unchanged call count proves that it was
    // skipped.
    const auto activityCalls = github_->callCount(Operation::activity);
    EXPECT_EQ(fetchPollGroup(group, {}), PollResult{});
    EXPECT_EQ(github_->callCount(Operation::activity), activityCalls);
}

}  // namespace
}  // namespace tarnwell::testing
