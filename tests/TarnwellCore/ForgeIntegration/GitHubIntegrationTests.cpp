/*
 * Each test describes the forge's state as a JSON scenario, starts a ForgeDouble from it, and then
 * calls GitHubClient, which runs gh as a child process through ProcessCommandRunner. Checks look
 * at both ends of that path: the values or errors the client returns, and the requests or effects
 * the double recorded. The scenario has to be started before the client's first call, because the
 * client and the double share nothing but the host name. Small helpers build pull request nodes
 * and reduce results to their ids, so that expectations stay short.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "TarnwellCore/Forge/ForgeError.h"
#include "TarnwellCore/Forge/GitHubClient.h"
#include "TarnwellCore/Forge/GitHubQueries.h"
#include "TarnwellCore/Forge/ProcessCommandRunner.h"
#include "TarnwellCore/JSON/ISO8601.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "tests/TarnwellCore/Forge/GitHubFixtures.h"
#include "tests/support/ForgeDouble.h"

// The real gh against the forge double: proves that gh accepts the command lines the client builds and that
// the client reads what gh really prints, on success and on failure.
namespace tarnwell {
namespace {

using namespace githubfixtures;

// Scenario nodes, sources, keys and URLs all have to agree on this name. It carries no port, so
// https goes to 443, the port SetUp checks for.
const std::string host = "localhost";

JSONValue::Object node(const std::string& id, std::int64_t number, const std::string& state = "OPEN",
                       const std::string& mergeState = "CLEAN") {
    auto result = prNode(id, number, "acme/widgets", host);
    result["state"] = state;
    result["mergeStateStatus"] = mergeState;
    // The day is derived from the number so that tests can predict the closing order: 3 gives 3 %
    // 9 + 1 = 4, so 2024-05-04, and 4 gives 2024-05-05. The remainder keeps the day to one digit
    // after the "0", but it wraps, so 9 closes on the 1st, before 8 on the 9th.
    if (state != "OPEN") result["closedAt"] = "2024-05-0" + std::to_string(number % 9 + 1) + "T12:00:00Z";
    return result;
}

// Scenarios look nodes up by id, which lets search pages name a pull request by its id alone.
// Every node needs a string under "id", since it is dereferenced unchecked.
JSONValue nodesByID(const std::vector<JSONValue::Object>& nodes) {
    JSONValue::Object byID;
    for (const auto& n : nodes) byID.emplace(*n.at("id").stringValue(), JSONValue(n));
    return JSONValue(byID);
}

// Keeps the order of the input, so comparing the result checks sorting as well as membership.
std::vector<std::string> ids(const std::vector<PullRequest>& prs) {
    std::vector<std::string> result;
    for (const auto& pr : prs) result.push_back(pr.nodeID);
    return result;
}

class GitHubIntegrationTests : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no double is started where it
        // couldn't listen.
        if (!ForgeDouble::canListen())
            GTEST_SKIP() << "needs root or a network namespace to listen on port 443";
    }

    // Meant for one call per test: a second double would be constructed before the assignment
    // destroys the first.
    void start(const JSONValue::Object& scenario) {
        double_ = std::make_unique<ForgeDouble>(JSONValue(scenario));
    }

    // The grace periods are the defaults, passed only to reach the third argument, which limits
    // how long a single gh run may take.
    GitHubClient client{"/usr/bin/gh",
                        std::make_shared<ProcessCommandRunner>(ProcessCommandRunner::defaultPipeGracePeriod,
                                                               ProcessCommandRunner::defaultKillGracePeriod,
                                                               std::chrono::minutes(2))};
    std::unique_ptr<ForgeDouble> double_;
};

TEST_F(GitHubIntegrationTests, ListsOpenAndClosedPullRequestsAcrossTwoPages) {
    const auto one = node("PR_1", 1), two = node("PR_2", 2);
    const auto three = node("PR_3", 3, "MERGED"), four = node("PR_4", 4, "CLOSED");
    // The open search has two awkward pages: the first holds an empty object beside PR_1, and the
    // second repeats PR_1 after PR_2. The expected result is PR_1, PR_2, so the empty entry is
    // skipped and the repeat dropped.
    start({{"viewer", "octocat"},
           {"nodes", nodesByID({one, two, three, four})},
           {"search",
            JSONValue::object(
                {{"open", JSONValue::array({JSONValue::array({"PR_1", JSONValue::object({})}),
                                            JSONValue::array({"PR_2", "PR_1"})})},
                 {"closed", JSONValue::array({JSONValue::array({"PR_3"}), JSONValue::array({"PR_4"})})}})}});

    const Source source(Forge::github, host, "acme");
    const auto open = client.openPullRequests(source, {});
    EXPECT_EQ(ids(open.pullRequests), (std::vector<std::string>{"PR_1", "PR_2"}));
    EXPECT_FALSE(open.truncated);
    EXPECT_EQ(open.pullRequests[0].key, PRKey(Forge::github, host, "acme/widgets", 1));

    // The half second is deliberate: the query checked below says closed:>=2024-01-01T00:00:00Z,
    // so the bound is cut down to the whole second and can't exclude something closed earlier
    // within it.
    const auto closed = client.closedPullRequests(source, *parseISO8601Date("2024-01-01T00:00:00.5Z"), {});
    // PR_4 closed on the 5th, PR_3 merged on the 4th: newest first.
    EXPECT_EQ(ids(closed), (std::vector<std::string>{"PR_4", "PR_3"}));

    const auto log = double_->log();
    // Two pages for each of the two searches, in call order: entries 0 and 1 are the open search,
    // 2 and 3 the closed one. The first page leaves "after" out altogether, and the second sends
    // the cursor.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(*log[0]["variables"]->find("q")->stringValue(),
              "is:pr is:open author:@me org:acme archived:false");
    EXPECT_EQ(log[0]["variables"]->find("after"), nullptr);
    EXPECT_EQ(*log[1]["variables"]->find("after")->stringValue(), "cursor-1");
    EXPECT_EQ(*log[2]["variables"]->find("q")->stringValue(),
              "is:pr is:closed author:@me org:acme archived:false closed:>=2024-01-01T00:00:00Z");
    EXPECT_EQ(*log[0]["query"]->stringValue(), github::openSearchQuery());
}

TEST_F(GitHubIntegrationTests, LooksUpNodesWithOneDeleted) {
    start({{"viewer", "octocat"}, {"nodes", nodesByID({node("PR_1", 1), node("PR_2", 2, "MERGED")})}});
    // PR_GONE is in no scenario node. The result closes the gap and keeps the order asked for,
    // PR_2 before PR_1, not the scenario's order.
    const auto batch = client.pullRequests({"PR_2", "PR_GONE", "PR_1"}, host, true, {});
    EXPECT_EQ(batch.viewer, "octocat");
    EXPECT_EQ(ids(batch.pullRequests), (std::vector<std::string>{"PR_2", "PR_1"}));
    EXPECT_EQ(batch.pullRequests[0].state, PRState::merged);

    EXPECT_EQ(client.viewerLogin(host, {}), "octocat");
    // The number travels as an integer (-F), which the double matches exactly.
    EXPECT_EQ(client.pullRequest(PRKey(Forge::github, host, "acme/widgets", 2), {}).nodeID, "PR_2");
    // A single lookup that finds nothing throws, unlike the batch above, which leaves the missing
    // entry out.
    EXPECT_THROW(client.pullRequest(PRKey(Forge::github, host, "acme/widgets", 99), {}), ForgeError);
}

TEST_F(GitHubIntegrationTests, ReadsActivity) {
    auto activity = activityNode("PR_1");
    activity["comments"] = parseJSON(
        R"({"nodes":[{"id":"C1","author":{"login":"amy","avatarUrl":"https://localhost/a.png"},"body":"Hi",
            "url":"https://localhost/acme/widgets/pull/1#c1","createdAt":"2024-05-01T10:00:00Z"}]})");
    activity["commits"] =
        parseJSON(R"({"nodes":[{"commit":{"oid":"abc123","statusCheckRollup":{"state":"FAILURE"}}}]})");
    start({{"activity", JSONValue::object({{"PR_1", JSONValue(activity)}})}});

    PullRequest first;
    first.key = PRKey(Forge::github, host, "acme/widgets", 1);
    first.nodeID = "PR_1";
    PullRequest deleted;
    deleted.key = PRKey(Forge::github, host, "acme/widgets", 2);
    deleted.nodeID = "PR_GONE";

    // The deleted pull request gets no entry at all, not an empty one, although both ids travel in
    // the same request.
    const auto result = client.activity({first, deleted}, {});
    ASSERT_EQ(result.size(), 1u);
    const auto& found = result.at(first.key);
    ASSERT_EQ(found.comments.size(), 1u);
    EXPECT_EQ(found.comments[0].author, "amy");
    EXPECT_EQ(found.checks, (PRChecks{CIStatus::failing, "abc123"}));
    EXPECT_EQ(*double_->log().at(0)["variables"]->find("ids"), JSONValue::array({"PR_1", "PR_GONE"}));
}

TEST_F(GitHubIntegrationTests, MergesAndSwitchesAutoMerge) {
    auto clean = node("PR_1", 1);
    auto blocked = node("PR_2", 2, "OPEN", "BLOCKED");
    start({{"nodes", nodesByID({clean, blocked})}});

    // No node id is set here, yet the recorded effect names PR_1: the pull request is found from
    // its URL and key.
    PullRequest toMerge;
    toMerge.url = *URL::parse("https://localhost/acme/widgets/pull/1");
    toMerge.key = *PRKey::fromWebURL(toMerge.url);
    toMerge.defaultMergeMethod = MergeMethod::squash;
    client.merge(toMerge, {});

    PullRequest waiting;
    waiting.url = *URL::parse("https://localhost/acme/widgets/pull/2");
    waiting.key = *PRKey::fromWebURL(waiting.url);
    waiting.autoMergeAllowed = true;
    waiting.defaultMergeMethod = MergeMethod::rebase;
    // Switching on sends the default merge method, REBASE in the recorded effect, while switching
    // off sends only the id.
    client.setAutoMerge(waiting, true, {});
    client.setAutoMerge(waiting, false, {});

    const auto effects = double_->effects();
    ASSERT_EQ(effects.size(), 3u);
    EXPECT_EQ(effects[0],
              JSONValue::object({{"effect", "mergePullRequest"}, {"id", "PR_1"}, {"mergeMethod", "SQUASH"}}));
    EXPECT_EQ(effects[1],
              JSONValue::object(
                  {{"effect", "enablePullRequestAutoMerge"}, {"id", "PR_2"}, {"mergeMethod", "REBASE"}}));
    EXPECT_EQ(effects[2], JSONValue::object({{"effect", "disablePullRequestAutoMerge"}, {"id", "PR_2"}}));

    // gh refuses to merge a blocked pull request; its own sentence reaches the caller.
    try {
        // The effects were counted before this call, so the refused merge can't disturb the count
        // of three.
        client.merge(waiting, {});
        ADD_FAILURE() << "the merge of a blocked pull request succeeded";
    } catch (const ForgeError& error) {
        ASSERT_TRUE(std::holds_alternative<ForgeError::CommandFailed>(error.errorCase()));
        EXPECT_NE(std::string(error.what()).find("not mergeable"), std::string::npos) << error.what();
    }
}

TEST_F(GitHubIntegrationTests, RejectedCredentialsMeanNotSignedIn) {
    start({{"unauthorized", true}});
    try {
        client.viewerLogin(host, {});
        ADD_FAILURE() << "no error";
    } catch (const ForgeError& error) {
        // Compares the whole error, forge and host included: rejected credentials get their own
        // case, where the refused merge arrives as CommandFailed.
        EXPECT_EQ(error, ForgeError::notAuthenticated(Forge::github, host));
    }
}

}  // namespace
}  // namespace tarnwell
