/*
 * Pins the sentences users read for each kind of ForgeError, and the equality rules that other
 * tests depend on when they compare errors and batches. A small recording client then shows what
 * the shorter pullRequests overload of ForgeClient passes on to the full one. Keys come from
 * githubKey, whose defaults let a test name only the part it varies.
 */
#include <gtest/gtest.h>

#include "TarnwellCore/Forge/ForgeClient.h"
#include "TarnwellCore/Forge/ForgeError.h"

namespace tarnwell {
namespace {

PRKey githubKey(std::string repo = "acme/widgets", std::int64_t number = 42) {
    return PRKey(Forge::github, "github.com", std::move(repo), number);
}

TEST(ForgeErrorTests, SentencesOfEveryCase) {
    // A GitLab key is written with "!" before the number and a GitHub key with "#", so
    // group/sub/project gives "group/sub/project!7" below.
    const PRKey gitlabKey(Forge::gitlab, "gitlab.com", "group/sub/project", 7);
    const std::pair<ForgeError, std::string> cases[] = {
        {ForgeError::cliNotFound(Forge::github),
         "The GitHub CLI (gh) wasn't found. Install it or set its path in Settings."},
        {ForgeError::cliNotFound(Forge::gitlab),
         "The GitLab CLI (glab) wasn't found. Install it or set its path in Settings."},
        {ForgeError::notAuthenticated(Forge::github, "ghe.example.com"),
         "You're not signed in to GitHub on ghe.example.com. Run `gh auth login --hostname "
         "ghe.example.com`."},
        {ForgeError::notAuthenticated(Forge::gitlab, "gitlab.com"),
         "You're not signed in to GitLab on gitlab.com. Run `glab auth login --hostname gitlab.com`."},
        {ForgeError::commandFailed("boom"), "The command failed: boom"},
        {ForgeError::decoding("missing viewer login"),
         "Couldn't read the response from the CLI: missing viewer login"},
        {ForgeError::notOwnedByViewer(githubKey()),
         "acme/widgets#42 wasn't opened by you, so Tarnwell won't merge it or change its auto-merge."},
        {ForgeError::notFound(gitlabKey),
         "group/sub/project!7 wasn't found. It may have been deleted, or you may not have access."},
        {ForgeError::autoMergeNotAllowed(githubKey()),
         "Auto-merge isn't enabled for the repository of acme/widgets#42."},
        {ForgeError::invalidOwner(Forge::github, "a b"), "\u201Ca b\u201D isn't a valid GitHub owner name."},
        {ForgeError::notOpen(githubKey()), "acme/widgets#42 has already merged or closed."},
    };
    // The sentence is checked both on the thrown object and through the static description of its
    // case, so the two can't drift apart.
    for (const auto& [error, sentence] : cases) {
        EXPECT_EQ(error.what(), sentence);
        EXPECT_EQ(ForgeError::description(error.errorCase()), sentence);
    }
}

TEST(ForgeErrorTests, EqualityComparesCaseAndPayloadExactly) {
    EXPECT_EQ(ForgeError::notFound(githubKey("acme/widgets")),
              ForgeError::notFound(githubKey("acme/widgets")));
    // The repository's letter case counts here: keys differing only in case make unequal errors.
    EXPECT_NE(ForgeError::notFound(githubKey("acme/widgets")),
              ForgeError::notFound(githubKey("Acme/Widgets")));
    EXPECT_NE(ForgeError::notFound(githubKey()), ForgeError::notOpen(githubKey()));
    // The same text in another case, or the same host with another forge, must not compare equal.
    EXPECT_NE(ForgeError::commandFailed("x"), ForgeError::decoding("x"));
    EXPECT_NE(ForgeError::notAuthenticated(Forge::github, "a"),
              ForgeError::notAuthenticated(Forge::gitlab, "a"));
}

TEST(ForgeErrorTests, BatchEqualityDependsOnOrder) {
    PullRequest first;
    first.key = githubKey("acme/widgets", 1);
    PullRequest second;
    second.key = githubKey("acme/widgets", 2);
    // The viewer and the sequence of pull requests both take part, so swapping first and second
    // makes another batch.
    EXPECT_EQ((PullRequestBatch{"me", {first, second}}), (PullRequestBatch{"me", {first, second}}));
    EXPECT_NE((PullRequestBatch{"me", {first, second}}), (PullRequestBatch{"me", {second, first}}));
    EXPECT_NE((PullRequestBatch{"me", {first}}), (PullRequestBatch{"you", {first}}));
}

// The two-argument lookup is the four-argument one with includeClosed false, failures included.
class RecordingClient final : public ForgeClient {
  public:
    // Empty until the lookup runs, which tells "never called" apart from "called with false".
    std::optional<bool> includeClosedSeen;
    bool fail = false;

    Forge forge() const noexcept override { return Forge::github; }
    std::string viewerLogin(const std::string&, std::stop_token) override { return {}; }
    PullRequestListing openPullRequests(const Source&, std::stop_token) override { return {}; }
    PullRequest pullRequest(const PRKey&, std::stop_token) override { return {}; }
    void merge(const PullRequest&, std::stop_token) override {}
    void setAutoMerge(const PullRequest&, bool, std::stop_token) override {}
    std::map<PRKey, PRActivity> activity(const std::vector<PullRequest>&, std::stop_token) override {
        return {};
    }
    std::vector<PullRequest> closedPullRequests(const Source&, Date, std::stop_token) override { return {}; }
    PullRequestBatch pullRequests(const std::vector<std::string>& ids, const std::string& host,
                                  bool includeClosed, std::stop_token) override {
        // Recorded before the possible throw, so the flag is known for a failing call as well.
        includeClosedSeen = includeClosed;
        if (fail) throw ForgeError::commandFailed("nope");
        // Host and id count are packed into the viewer field, so the caller can see that both
        // arrived: two ids on github.com give "github.com:2".
        return PullRequestBatch{host + ":" + std::to_string(ids.size()), {}};
    }
};

TEST(ForgeErrorTests, ConvenienceLookupAsksForOpenPullRequestsOnly) {
    RecordingClient client;
    // The call goes through the base type because the override in RecordingClient hides the base's
    // other overload of the same name.
    ForgeClient& forgeClient = client;
    EXPECT_EQ(forgeClient.pullRequests({"a", "b"}, "github.com", {}).viewer, "github.com:2");
    EXPECT_EQ(client.includeClosedSeen, false);
    client.fail = true;
    // The error thrown by the full lookup has to reach the caller of the short one.
    EXPECT_THROW(forgeClient.pullRequests({}, "github.com", {}), ForgeError);
}

}  // namespace
}  // namespace tarnwell
