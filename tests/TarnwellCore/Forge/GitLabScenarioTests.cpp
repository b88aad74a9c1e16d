// The GitLab client against a stand-in `glab`: fake-tool installed under that name in a temporary
// directory, answering from a scenario file beside it, run through the real process runner.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "TarnwellCore/Forge/GitLabClient.h"
#include "TarnwellCore/Forge/GitLabQueries.h"
#include "TarnwellCore/Forge/ProcessCommandRunner.h"
#include "tests/TarnwellCore/Forge/CaughtForgeError.h"
#include "tests/TarnwellCore/Forge/GitLabFixtures.h"
#include "tests/support/TemporaryDirectory.h"

namespace tarnwell {
namespace {

using gitlabtest::json;
using testing::caught;

// Resolved against the build tree, so the fake-tool target has to be built before these tests run.
const std::filesystem::path fakeToolBinary =
    std::filesystem::path(TARNWELL_BINARY_DIR) / "tools/fake-tool/fake-tool";
const std::string host = "gitlab.example.com";

std::string globalID(int n) {
    return "gid://gitlab/MergeRequest/" + std::to_string(n);
}

// One scripted reply for the scenario file. With the defaults it is a successful run that prints
// only to stdout; failing runs pass an exit code and, where it matters, stderr text.
json answer(const std::string& stdout, int exitCode = 0, const std::string& stderr = "") {
    return json{{"stdout", stdout}, {"exitCode", exitCode}, {"stderr", stderr}};
}

// Ties a test to its own glab. SetUp links the tool, client() writes the replies it will give, and
// calls() reads back what it was asked. GoogleTest builds a new fixture for each test, so replies
// and logs don't leak from one test to another.
class GitLabScenarioTest : public ::testing::Test {
  protected:
    void SetUp() override {
        glab_ = directory_ / "glab";
        // The link gives the tool the name glab inside the temporary directory, which is why the
        // scenario and log paths below are derived from glab_ and not from the real binary.
        std::filesystem::create_symlink(fakeToolBinary, glab_);
    }

    GitLabClient client(const json& responses) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the client can start a process that reads the file.
        std::ofstream(glab_.string() + ".scenario.json") << json{{"responses", responses}}.dump();
        return GitLabClient(glab_, std::make_shared<ProcessCommandRunner>());
    }

    // The arguments of every call glab received, in order.
    std::vector<std::vector<std::string>> calls() const {
        // The log holds one JSON object per line. If it can't be opened, the loop doesn't run and
        // the result is empty.
        std::ifstream log(glab_.string() + ".scenario.json.log");
        std::vector<std::vector<std::string>> result;
        for (std::string line; std::getline(log, line);) {
            const json call = json::parse(line);
            EXPECT_EQ(call["stdin"], "");
            result.push_back(call["arguments"].get<std::vector<std::string>>());
        }
        return result;
    }

    // The query text of a GraphQL call.
    static std::string queryOf(const std::vector<std::string>& arguments) {
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions only work in functions
        // returning void. The expected layout is api, --hostname, host, graphql, -f, query=...,
        // with any variables from index 6 on.
        EXPECT_GE(arguments.size(), 6u);
        EXPECT_EQ(arguments[3], "graphql");
        EXPECT_TRUE(arguments[5].starts_with("query="));
        return arguments[5].substr(6);
    }

    // Must stay declared before directory_, which is initialised from it.
    tarnwell::testing::TemporaryDirectory temporary_;
    const std::filesystem::path directory_ = temporary_.path();
    std::filesystem::path glab_;
};

TEST_F(GitLabScenarioTest, SignedOutGlab) {
    auto gitlab = client(json::array({answer("", 1,
                                             "glab: 401 Unauthorized\nTo authenticate, run: glab auth login "
                                             "--hostname gitlab.example.com\n")}));
    const ForgeError error = caught([&] { gitlab.viewerLogin(host, {}); });
    EXPECT_EQ(error, ForgeError::notAuthenticated(Forge::gitlab, host));
    EXPECT_STREQ(error.what(),
                 "You're not signed in to GitLab on gitlab.example.com. Run `glab auth login --hostname "
                 "gitlab.example.com`.");
    EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{{"api", "--hostname", host, "graphql", "-f",
                                                               "query=query { currentUser { username } }"}}));
}

TEST_F(GitLabScenarioTest, ErrorBodiesOnFailureAndOnSuccess) {
    // Replies are used in order, one per viewerLogin call. The first has an error without a
    // message, which gets a placeholder and is joined with a semicolon. The second exits with 0
    // and carries usable data, yet its errors still fail the call. The third prints nothing,
    // leaving only the exit status to report.
    auto gitlab = client(json::array({
        answer(R"({"errors":[{"message":"Internal server error"},{"locations":[]}]})", 1),
        answer(
            R"({"errors":[{"message":"Timeout on validation"}],"data":{"currentUser":{"username":"alice"}}})"),
        answer("", 1),
    }));
    EXPECT_EQ(caught([&] { gitlab.viewerLogin(host, {}); }),
              ForgeError::commandFailed("Internal server error; GraphQL error without a message"));
    EXPECT_EQ(caught([&] { gitlab.viewerLogin(host, {}); }),
              ForgeError::commandFailed("Timeout on validation"));
    EXPECT_EQ(caught([&] { gitlab.viewerLogin(host, {}); }),
              ForgeError::commandFailed("glab exited with status 1"));
}

TEST_F(GitLabScenarioTest, OwnerThatIsNotAGroup) {
    // The viewer is asked for first, then the group; a null group is what turns into the error
    // below.
    auto gitlab = client(json::array(
        {answer(gitlabtest::viewerAnswer()), answer(gitlabtest::envelope({{"group", nullptr}}))}));
    const ForgeError error =
        caught([&] { gitlab.openPullRequests(Source(Forge::gitlab, host, "alice"), {}); });
    EXPECT_EQ(error, ForgeError::commandFailed(
                         "alice is not a GitLab group on gitlab.example.com (sources must be groups)"));
    // at() throws if the second call was never made, so the iterator arithmetic below doesn't run
    // on a missing entry.
    const auto arguments = calls().at(1);
    EXPECT_EQ(std::vector<std::string>(arguments.end() - 4, arguments.end()),
              (std::vector<std::string>{"-f", "fullPath=alice", "-f", "username=alice"}));
}

TEST_F(GitLabScenarioTest, RetriesWithoutTheFieldsTheServerLacks) {
    using gitlabtest::missingFields;
    // The viewer reply is followed by three tries at the same query. The first complaint removes
    // two fields, the second removes one more. The third names approvalsRequired, which is already
    // gone, so another retry could change nothing and the complaint becomes the error.
    auto gitlab = client(json::array({
        answer(gitlabtest::viewerAnswer()),
        // Both shapes GitLab complains in: errors with exit status 0, and a failed run printing them.
        answer(gitlabtest::graphQLErrors({missingFields({"approvalsRequired", "detailedMergeStatus"})})),
        answer(gitlabtest::graphQLErrors({missingFields({"resolvedDiscussionsCount"})}), 1),
        answer(gitlabtest::graphQLErrors({missingFields({"approvalsRequired"})})),
    }));
    const ForgeError error = caught([&] { gitlab.openPullRequests(Source(Forge::gitlab, host, "grp"), {}); });
    EXPECT_EQ(error, ForgeError::commandFailed(missingFields({"approvalsRequired"})));

    const auto sent = calls();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(queryOf(sent[1]), gitlab::openMergeRequestsQuery(gitlab::FieldSupport{true, true, true}));
    // Both fields named in the first complaint go at once, leaving only the middle flag, which the
    // resolvedDiscussionsCount complaint then clears.
    EXPECT_EQ(queryOf(sent[2]), gitlab::openMergeRequestsQuery(gitlab::FieldSupport{false, true, false}));
    EXPECT_EQ(queryOf(sent[3]), gitlab::openMergeRequestsQuery(gitlab::FieldSupport{false, false, false}));
    // The same page each time.
    EXPECT_EQ(std::vector(sent[1].begin() + 6, sent[1].end()),
              std::vector(sent[3].begin() + 6, sent[3].end()));
}

TEST_F(GitLabScenarioTest, TooComplexBatchesAreHalvedDownToSingleMergeRequests) {
    const std::string tooComplex = "Query has Complexity of 312, which exceeds max complexity of 250";
    // Builds a batch reply. Aliases follow the position in the batch, not the merge request
    // number: {5, true}, {6, false} gives m0 holding number 5 and m1 null.
    const auto nodes = [](std::initializer_list<std::pair<int, bool>> entries) {
        json data = {{"currentUser", {{"username", "alice"}}}};
        int alias = 0;
        for (const auto& [iid, present] : entries) {
            data["m" + std::to_string(alias++)] =
                present ? gitlabtest::withState(gitlabtest::node(iid), "opened") : json(nullptr);
        }
        return gitlabtest::envelope(data);
    };
    // Halving goes depth first, left half before right. Eight shrinks to four, two and one; then
    // 2, 3 4 and 5 6 7 8 follow. A right half is tried at full size, and is split only if it is
    // itself refused. The refusal is recognised both on stderr of a failed run and in GraphQL
    // errors with exit status 0.
    auto gitlab = client(json::array({
        answer("", 1, tooComplex),                                     // 1 2 3 4 5 6 7 8
        answer(gitlabtest::graphQLErrors({tooComplex})),               // 1 2 3 4
        answer(gitlabtest::graphQLErrors({tooComplex})),               // 1 2
        answer(nodes({{1, true}})),                                    // 1
        answer(nodes({{2, false}})),                                   // 2: gone, its alias is null
        answer(nodes({{3, true}, {4, true}})),                         // 3 4
        answer(nodes({{5, true}, {6, false}, {7, true}, {8, true}})),  // 5 6 7 8
    }));
    std::vector<std::string> ids;
    for (int i = 1; i <= 8; ++i) ids.push_back(globalID(i));
    const PullRequestBatch batch = gitlab.pullRequests(ids, host, {});
    EXPECT_EQ(batch.viewer, "alice");
    std::vector<std::int64_t> numbers;
    for (const auto& pr : batch.pullRequests) numbers.push_back(pr.key.number);
    // 2 and 6 came back null and are left out without failing the call; the rest keep the order in
    // which they were requested.
    EXPECT_EQ(numbers, (std::vector<std::int64_t>{1, 3, 4, 5, 7, 8}));

    const std::vector<std::vector<int>> expectedBatches{
        {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4}, {1, 2}, {1}, {2}, {3, 4}, {5, 6, 7, 8}};
    const auto sent = calls();
    // Fatal, since the loop indexes expectedBatches by the position of the sent call.
    ASSERT_EQ(sent.size(), expectedBatches.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        std::vector<std::string> batchIDs;
        for (const int n : expectedBatches[i]) batchIDs.push_back(globalID(n));
        EXPECT_EQ(queryOf(sent[i]), gitlab::mergeRequestsByIDQuery(batchIDs, false, gitlab::FieldSupport{}))
            << i;
        // The IDs are part of the query text, so nothing follows the query argument.
        EXPECT_EQ(sent[i].size(), 6u) << "no variables";
    }
}

TEST_F(GitLabScenarioTest, SingleMergeRequestStillTooComplexFailsTheCall) {
    // Upper case here, unlike the previous test, so the match must not depend on case.
    const std::string tooComplex = "Query has COMPLEXITY of 999";
    // The pair is refused, then the first ID alone. One ID can't be halved, so the call fails
    // there and the second ID is never requested, hence two calls.
    auto gitlab = client(json::array({answer("", 1, tooComplex), answer("", 1, tooComplex)}));
    EXPECT_EQ(caught([&] {
                  gitlab.pullRequests({globalID(1), globalID(2)}, host, true, {});
              }),
              ForgeError::commandFailed(tooComplex));
    EXPECT_EQ(calls().size(), 2u);
}

TEST_F(GitLabScenarioTest, RESTCallArguments) {
    // Slashes and spaces in the project path are percent-encoded, so that the whole path stays a
    // single URL segment.
    const std::string path = "projects/grp%2Fsub%20group%2Fproj/merge_requests/9";
    auto gitlab = client(json::array({
        json{{"expectArguments", {"api", "--hostname", host, "--method", "PUT", path + "/merge"}},
             {"stdout", "{}"}},
        json{{"expectArguments",
              {"api", "--hostname", host, "--method", "PUT", path + "/merge", "-F", "auto_merge=true", "-F",
               "merge_when_pipeline_succeeds=true"}},
             {"stdout", "{}"}},
        json{
            {"expectArguments",
             {"api", "--hostname", host, "--method", "POST", path + "/cancel_merge_when_pipeline_succeeds"}}},
        answer(R"({"message":"405 Method Not Allowed"})", 1, "glab: 405 Method Not Allowed (HTTP 405)\n"),
    }));
    // Only the key is filled in; the expected paths need just its project path and number.
    PullRequest pr;
    pr.key = PRKey(Forge::gitlab, host, "grp/sub group/proj", 9);
    gitlab.merge(pr, {});
    gitlab.setAutoMerge(pr, true, {});
    // Turning auto-merge off is a POST to a separate cancel endpoint, not the merge request with
    // false values.
    gitlab.setAutoMerge(pr, false, {});
    // The reply has both a JSON body and stderr text; the error carries the stderr text without
    // its trailing newline.
    EXPECT_EQ(caught([&] { gitlab.merge(pr, {}); }),
              ForgeError::commandFailed("glab: 405 Method Not Allowed (HTTP 405)"));
    EXPECT_EQ(calls().size(), 4u);
}

}  // namespace
}  // namespace tarnwell
