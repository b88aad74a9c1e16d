/*
 * Runs GitLabClient against scripted glab calls and checks both the requests it makes and what it
 * builds from the answers. A test registers the expected calls through the fixture's helpers, with
 * query text taken from the same builder functions the client's queries are compared to, and then
 * calls the client. The two list operations ask for the viewer first, because the login is one of
 * their query variables; lookups by ID get the viewer in the same answer, and activity, single
 * lookups and merges don't need it. Paging, batching and retries show up as the number and content
 * of the registered calls.
 */
#include <gtest/gtest.h>

#include <functional>

#include "TarnwellCore/Forge/GitLabClient.h"
#include "TarnwellCore/Forge/GitLabQueries.h"
#include "TarnwellCore/JSON/ISO8601.h"
#include "tests/TarnwellCore/Forge/CaughtForgeError.h"
#include "tests/TarnwellCore/Forge/GitLabFixtures.h"
#include "tests/support/FakeCommandRunner.h"

namespace tarnwell {
namespace {

using gitlab::FieldSupport;
using gitlab::FinishedMergeRequests;
using gitlab::GraphQLVariables;
using gitlabtest::json;

const std::filesystem::path glab = "/usr/local/bin/glab";
const std::string host = "gitlab.example.com";

// Builds the form of ID that the lookups accept: a fixed prefix followed by digits. IDs that break
// either part are passed over without a request.
std::string globalID(int n) {
    return "gid://gitlab/MergeRequest/" + std::to_string(n);
}

using testing::caught;

// Keeps order and duplicates, so comparing the result also checks sorting, paging and the removal
// of repeats.
std::vector<std::int64_t> numbers(const std::vector<PullRequest>& pullRequests) {
    std::vector<std::int64_t> result;
    for (const auto& pr : pullRequests) result.push_back(pr.key.number);
    return result;
}

// GoogleTest creates a new fixture object for each test, so registered calls and client state
// don't carry over from one test to the next. Within a test, the expect helpers must run before
// the client call they answer.
class GitLabClientTest : public ::testing::Test {
  protected:
    static FakeCommandRunner::Call graphQLCall(const std::string& onHost, const std::string& query,
                                               const GraphQLVariables& variables = {}) {
        std::vector<std::string> arguments{"api", "--hostname", onHost, "graphql", "-f", "query=" + query};
        // The variables are walked in the map's own order, which is by name. A test may therefore
        // add "after" last and still get it ahead of "fullPath" on the command line.
        for (const auto& [name, value] : variables) {
            arguments.emplace_back("-f");
            arguments.push_back(name + "=" + value);
        }
        return {glab, arguments, std::nullopt};
    }
    void expectGraphQL(const std::string& query, const GraphQLVariables& variables, CommandResult result,
                       const std::string& onHost = host) {
        runner->expect(graphQLCall(onHost, query, variables), std::move(result));
    }
    // Registers the sign-in lookup that comes before the first page of a list. The default "alice"
    // has to match the username in listVariables, since the client puts the login it receives into
    // the list query.
    void expectViewer(const std::string& login = "alice", const std::string& onHost = host) {
        expectGraphQL(std::string(gitlab::viewerQuery), {},
                      FakeCommandRunner::success(gitlabtest::viewerAnswer(login)), onHost);
    }
    // The tail holds everything after the host, including the method. The answer is an empty
    // object, so these tests show that the client needs nothing from the body of a REST answer.
    void expectREST(const std::vector<std::string>& tail) {
        std::vector<std::string> arguments{"api", "--hostname", host};
        arguments.insert(arguments.end(), tail.begin(), tail.end());
        runner->expect({glab, arguments, std::nullopt}, FakeCommandRunner::success("{}"));
    }

    // Must stay declared before client: members are initialised in declaration order, and the
    // client's initialiser uses the runner.
    std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
    GitLabClient client{glab, runner};
    const Source source{Forge::gitlab, host, "grp"};
    // The variables shared by the list queries. Tests copy them and add cursors or time limits for
    // each request.
    const GraphQLVariables listVariables{{"fullPath", "grp"}, {"username", "alice"}};
};

// A run that succeeds but has a null currentUser means that nobody is signed in, so it must give
// the same error as a 401. The second lookup then gets "bob", which shows that the failure is not
// remembered.
TEST_F(GitLabClientTest, ViewerWithoutCurrentUserIsNotSignedIn) {
    expectGraphQL(std::string(gitlab::viewerQuery), {},
                  FakeCommandRunner::success(gitlabtest::envelope({{"currentUser", nullptr}})));
    EXPECT_EQ(caught([&] { client.viewerLogin(host, {}); }),
              ForgeError::notAuthenticated(Forge::gitlab, host));
    expectViewer("bob");
    EXPECT_EQ(client.viewerLogin(host, {}), "bob");
    EXPECT_EQ(client.forge(), Forge::gitlab);
}

TEST_F(GitLabClientTest, OpenListFollowsCursorsAndKeepsTheServersOrder) {
    const std::string query = gitlab::openMergeRequestsQuery(FieldSupport{});
    expectViewer();
    expectGraphQL(query, listVariables,
                  FakeCommandRunner::success(
                      gitlabtest::groupAnswer({gitlabtest::node(3), gitlabtest::node(1)}, true, "c1")));
    GraphQLVariables second = listVariables;
    second["after"] = "c1";
    // A duplicate across pages is kept, as the server sent it; a next page without a cursor ends the list.
    expectGraphQL(query, second,
                  FakeCommandRunner::success(
                      gitlabtest::groupAnswer({gitlabtest::node(2), gitlabtest::node(3)}, true, nullptr)));
    // Page one says that more follows at "c1"; page two also says more follows but gives no
    // cursor. The client has to stop there, as it has nothing to ask with, and doesn't count the
    // list as truncated.
    const PullRequestListing listing = client.openPullRequests(source, {});
    EXPECT_EQ(numbers(listing.pullRequests), (std::vector<std::int64_t>{3, 1, 2, 3}));
    EXPECT_FALSE(listing.truncated);
    EXPECT_EQ(listing.pullRequests[0].key, PRKey(Forge::gitlab, host, "grp/proj", 3));
}

TEST_F(GitLabClientTest, OpenListStopsAtTenPagesAndSaysItWasCutShort) {
    const std::string query = gitlab::openMergeRequestsQuery(FieldSupport{});
    // Ten full pages are fetched either way. Only whether the tenth says that more follows decides
    // truncated, so a list of exactly 1000 entries is not reported as cut short.
    for (const bool moreAfterTheLast : {true, false}) {
        expectViewer();
        for (int page = 0; page < 10; ++page) {
            GraphQLVariables variables = listVariables;
            // The first request has no cursor. Later ones send the cursor of the page before: page
            // 0 answers with "c1", and page 1 asks with after=c1.
            if (page > 0) variables["after"] = "c" + std::to_string(page);
            std::vector<json> nodes;
            // Numbers run on across the pages, so page 2 holds 201 to 300 and no merge request
            // appears twice.
            for (int i = 0; i < 100; ++i) nodes.push_back(gitlabtest::node(page * 100 + i + 1));
            const bool hasNext = page < 9 || moreAfterTheLast;
            expectGraphQL(query, variables,
                          FakeCommandRunner::success(
                              gitlabtest::groupAnswer(nodes, hasNext, "c" + std::to_string(page + 1))));
        }
        const PullRequestListing listing = client.openPullRequests(source, {});
        EXPECT_EQ(listing.pullRequests.size(), 1000u);
        EXPECT_EQ(listing.truncated, moreAfterTheLast);
        // Checked inside the loop so that a page left unread in the first round can't answer a
        // request of the second.
        EXPECT_EQ(runner->remainingExpectations(), 0u);
    }
}

TEST_F(GitLabClientTest, FieldsDroppedOnOnePageStayDroppedForTheNextAndNotForTheNextCall) {
    const FieldSupport all;
    // The first flag stands for the approvals field; the other two stay on.
    const FieldSupport withoutApprovals{false, true, true};
    expectViewer();
    expectGraphQL(gitlab::openMergeRequestsQuery(all), listVariables,
                  FakeCommandRunner::success(
                      gitlabtest::graphQLErrors({gitlabtest::missingFields({"approvalsRequired"})})));
    // The retry repeats the same page with the same variables and a smaller query. The error came
    // from a run that exited successfully, so the retry depends on the messages in the GraphQL
    // answer and not on the exit status.
    expectGraphQL(gitlab::openMergeRequestsQuery(withoutApprovals), listVariables,
                  FakeCommandRunner::success(gitlabtest::groupAnswer({gitlabtest::node(1)}, true, "c1")));
    GraphQLVariables second = listVariables;
    second["after"] = "c1";
    json node2 = gitlabtest::node(2);
    // An answer to the smaller query lacks the field, and decoding must accept that and leave
    // approvalsRequired empty.
    node2.erase("approvalsRequired");
    expectGraphQL(gitlab::openMergeRequestsQuery(withoutApprovals), second,
                  FakeCommandRunner::success(gitlabtest::groupAnswer({node2})));
    const auto listing = client.openPullRequests(source, {});
    EXPECT_EQ(numbers(listing.pullRequests), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(listing.pullRequests[1].approvalsRequired, std::nullopt);

    // A new call starts again with the full set of fields, so one refusal doesn't switch a field
    // off for the life of the client.
    expectViewer();
    expectGraphQL(gitlab::openMergeRequestsQuery(all), listVariables,
                  FakeCommandRunner::success(gitlabtest::groupAnswer({})));
    EXPECT_TRUE(client.openPullRequests(source, {}).pullRequests.empty());
}

TEST_F(GitLabClientTest, OtherCommandFailuresAreNotRetried) {
    expectViewer();
    // The message has the form of a missing-field error but names a field that the client can't
    // drop. Only one list request is registered, and the server's message must reach the caller
    // unchanged.
    expectGraphQL(gitlab::openMergeRequestsQuery(FieldSupport{}), listVariables,
                  FakeCommandRunner::success(
                      gitlabtest::graphQLErrors({"Field 'bogus' doesn't exist on type 'MergeRequest'"})));
    EXPECT_EQ(caught([&] { client.openPullRequests(source, {}); }),
              ForgeError::commandFailed("Field 'bogus' doesn't exist on type 'MergeRequest'"));
}

TEST_F(GitLabClientTest, ClosedListFiltersDeduplicatesAndSorts) {
    const Date since = *parseISO8601Date("2024-06-01T00:00:00Z");
    const std::vector<FinishedMergeRequests> both{FinishedMergeRequests::merged,
                                                  FinishedMergeRequests::closed};
    GraphQLVariables first = listVariables;
    // Merged requests are asked for from the exact limit, closed ones from a minute earlier:
    // 23:59:00 for a limit of 00:00:00. The client therefore has to check closing times against
    // the real limit itself.
    first["mergedSince"] = "2024-06-01T00:00:00Z";
    first["closedSince"] = "2024-05-31T23:59:00Z";

    const auto merged = [](int iid, const char* at, const char* project = "grp/proj") {
        return gitlabtest::withState(gitlabtest::node(iid, project), "merged", at, nullptr);
    };
    // Takes the time as JSON so that a null closing time can be passed as well.
    const auto closed = [](int iid, const json& at) {
        return gitlabtest::withState(gitlabtest::node(iid), "closed", nullptr, at);
    };
    expectViewer();
    // Of the merged ones, 1 and 2 stay and 3 goes, as it was merged before the limit. Of the
    // closed ones only 11 stays: 10 lies within the extra minute but before the limit, 12 has no
    // closing time, and 13 is open.
    expectGraphQL(
        gitlab::finishedMergeRequestsQuery(both, FieldSupport{}), first,
        FakeCommandRunner::success(gitlabtest::envelope(
            {{"group",
              {{"merged",
                gitlabtest::connection({merged(1, "2024-06-03T00:00:00Z"), merged(2, "2024-06-05T00:00:00Z"),
                                        merged(3, "2024-05-20T00:00:00Z")})},
               {"closed", gitlabtest::connection({closed(10, "2024-05-31T23:59:30Z"),  // 30 s too early
                                                  closed(11, "2024-06-03T00:00:00Z"), closed(12, nullptr),
                                                  gitlabtest::withState(gitlabtest::node(13), "opened")},
                                                 true, "k1")}}}})));
    // Only the closed kind is still pending: its block alone, with its cursor, and no merged variables.
    GraphQLVariables second = listVariables;
    second["closedSince"] = "2024-05-31T23:59:00Z";
    second["closedCursor"] = "k1";
    // Page two repeats 11, which must appear once in the result. Number 4 arrives in the closed
    // block although its state is merged; it is kept, so an entry is judged by its own state and
    // time and not by the block it came in.
    expectGraphQL(
        gitlab::finishedMergeRequestsQuery({FinishedMergeRequests::closed}, FieldSupport{}), second,
        FakeCommandRunner::success(gitlabtest::envelope(
            {{"group",
              {{"closed", gitlabtest::connection({closed(11, "2024-06-03T00:00:00Z"),  // seen on page one
                                                  merged(4, "2024-06-03T00:00:00Z", "aaa/proj")})}}}})));
    // Number 2 from June 5 leads. The other three share June 3, so the key orders them: "aaa/proj"
    // 4, then "grp/proj" 1 and 11.
    const auto result = client.closedPullRequests(source, since, {});
    std::vector<std::pair<std::string, std::int64_t>> keys;
    for (const auto& pr : result) keys.emplace_back(pr.key.repo, pr.key.number);
    // Newest first; equal closing times by key (repository "aaa/proj" before "grp/proj", then number).
    EXPECT_EQ(keys, (std::vector<std::pair<std::string, std::int64_t>>{
                        {"grp/proj", 2}, {"aaa/proj", 4}, {"grp/proj", 1}, {"grp/proj", 11}}));
}

TEST_F(GitLabClientTest, ClosedListStopsAfterTenRequests) {
    const Date since = *parseISO8601Date("2024-06-01T00:00:00Z");
    expectViewer();
    // Each answer promises another merged page, so only the limit of ten requests ends the loop.
    // Request 0 asks for both kinds; the closed block has no further page, so requests 1 to 9 ask
    // for merged alone.
    for (int request = 0; request < 10; ++request) {
        GraphQLVariables variables = listVariables;
        variables["mergedSince"] = "2024-06-01T00:00:00Z";
        // Request 1 sends "m1", the cursor that request 0 returned. The time limit mergedSince
        // goes along with every request, while closedSince leaves with its block.
        if (request > 0) variables["mergedCursor"] = "m" + std::to_string(request);
        if (request == 0) variables["closedSince"] = "2024-05-31T23:59:00Z";
        const auto kinds = request == 0
                               ? std::vector{FinishedMergeRequests::merged, FinishedMergeRequests::closed}
                               : std::vector{FinishedMergeRequests::merged};
        json group = {{"merged", gitlabtest::connection({}, true, "m" + std::to_string(request + 1))}};
        if (request == 0) group["closed"] = gitlabtest::connection({});
        expectGraphQL(gitlab::finishedMergeRequestsQuery(kinds, FieldSupport{}), variables,
                      FakeCommandRunner::success(gitlabtest::envelope({{"group", group}})));
    }
    // Reaching the limit is no error here: the call returns what it has collected, in this case
    // nothing.
    EXPECT_TRUE(client.closedPullRequests(source, since, {}).empty());
}

TEST_F(GitLabClientTest, ClosedListFailures) {
    const Date since = *parseISO8601Date("2024-06-01T00:00:00Z");
    GraphQLVariables variables = listVariables;
    variables["mergedSince"] = "2024-06-01T00:00:00Z";
    variables["closedSince"] = "2024-05-31T23:59:00Z";
    const std::string query = gitlab::finishedMergeRequestsQuery(
        {FinishedMergeRequests::merged, FinishedMergeRequests::closed}, FieldSupport{});
    expectViewer();
    // Both blocks were asked for, so a group without the closed one is a decoding error. Treating
    // it as empty would hide closed merge requests from the caller.
    expectGraphQL(query, variables,
                  FakeCommandRunner::success(
                      gitlabtest::envelope({{"group", {{"merged", gitlabtest::connection({})}}}})));
    EXPECT_EQ(caught([&] { client.closedPullRequests(source, since, {}); }),
              ForgeError::decoding("missing closed merge requests"));
    expectViewer();
    // A null group means that the path names no group on this host, for which the caller gets a
    // readable message instead of a decoding error.
    expectGraphQL(query, variables, FakeCommandRunner::success(gitlabtest::envelope({{"group", nullptr}})));
    EXPECT_EQ(caught([&] { client.closedPullRequests(source, since, {}); }),
              ForgeError::commandFailed(
                  "grp is not a GitLab group on gitlab.example.com (sources must be groups)"));
}

TEST_F(GitLabClientTest, OnePullRequestByKey) {
    const PRKey key(Forge::gitlab, host, "grp/sub/proj", 42);
    // The number travels as text, since query variables are passed as name=value arguments. No
    // viewer lookup is registered, because this query doesn't use the login.
    const GraphQLVariables variables{{"fullPath", "grp/sub/proj"}, {"iid", "42"}};
    const std::string query = gitlab::mergeRequestQuery(FieldSupport{});
    expectGraphQL(query, variables,
                  FakeCommandRunner::success(gitlabtest::envelope(
                      {{"project", {{"mergeRequest", gitlabtest::node(42, "grp/sub/proj")}}}})));
    EXPECT_EQ(client.pullRequest(key, {}).key, key);

    // A missing merge request and a missing project end in the same notFound error, which carries
    // the key that was asked for.
    expectGraphQL(
        query, variables,
        FakeCommandRunner::success(gitlabtest::envelope({{"project", {{"mergeRequest", nullptr}}}})));
    EXPECT_EQ(caught([&] { client.pullRequest(key, {}); }), ForgeError::notFound(key));
    expectGraphQL(query, variables, FakeCommandRunner::success(gitlabtest::envelope({{"project", nullptr}})));
    EXPECT_EQ(caught([&] { client.pullRequest(key, {}); }), ForgeError::notFound(key));
}

TEST_F(GitLabClientTest, MergeAndAutoMergeAreRESTCallsOnTheEncodedProject) {
    PullRequest pr;
    pr.key = PRKey(Forge::gitlab, host, "grp/sub/proj", 7);
    // The slashes in the project path must be encoded as %2F so that "grp/sub/proj" stays a single
    // segment of the REST path.
    expectREST({"--method", "PUT", "projects/grp%2Fsub%2Fproj/merge_requests/7/merge"});
    client.merge(pr, {});
    // Turning auto-merge on uses the same endpoint as a plain merge, so the two flags are what
    // keeps it from being an immediate merge request. Turning it off is a POST to an endpoint of
    // its own.
    expectREST({"--method", "PUT", "projects/grp%2Fsub%2Fproj/merge_requests/7/merge", "-F",
                "auto_merge=true", "-F", "merge_when_pipeline_succeeds=true"});
    client.setAutoMerge(pr, true, {});
    expectREST({"--method", "POST",
                "projects/grp%2Fsub%2Fproj/merge_requests/7/cancel_merge_when_pipeline_succeeds"});
    client.setAutoMerge(pr, false, {});
}

TEST_F(GitLabClientTest, LookupWithoutMergeRequestIDsAsksOnlyForTheViewer) {
    expectViewer("carol");
    EXPECT_EQ(client.pullRequests({}, host, {}), (PullRequestBatch{"carol", {}}));
    expectViewer("carol");
    // The first ID has a foreign form, the second has no number after the prefix, and the third
    // has a letter behind its number. None may reach a query, yet the viewer is still looked up,
    // since the result has to name it.
    EXPECT_EQ(client.pullRequests({"PR_kwDOA", "gid://gitlab/MergeRequest/", "gid://gitlab/MergeRequest/1x"},
                                  host, true, {}),
              (PullRequestBatch{"carol", {}}));
}

TEST_F(GitLabClientTest, LookupCutsTheIDsIntoBatches) {
    std::vector<std::string> ids;
    for (int i = 1; i <= 13; ++i) ids.push_back(globalID(i));
    // Answers one batch. The aliases start again at m0 in each batch while the numbers run on: the
    // second batch of eight-plus-five starts with first = 8, so its m0 is merge request 9.
    const auto answer = [](std::size_t first, std::size_t count, const std::string& viewer) {
        json data = {{"currentUser", {{"username", viewer}}}};
        for (std::size_t i = 0; i < count; ++i) {
            data["m" + std::to_string(i)] =
                gitlabtest::withState(gitlabtest::node(static_cast<int>(first + i + 1)), "opened");
        }
        return FakeCommandRunner::success(gitlabtest::envelope(data));
    };
    const auto slice = [&](std::size_t first, std::size_t count) {
        return std::vector<std::string>(ids.begin() + first, ids.begin() + first + count);
    };
    for (const bool includeClosed : {false, true}) {
        // Batches hold eight IDs when only open merge requests are wanted and six when closed ones
        // are included, so 13 IDs split into 8 and 5 or into 6, 6 and 1.
        const std::vector<std::size_t> sizes =
            includeClosed ? std::vector<std::size_t>{6, 6, 1} : std::vector<std::size_t>{8, 5};
        std::size_t first = 0;
        for (const auto size : sizes) {
            // Later batches name another viewer to show that the first answer decides the login of
            // the whole result.
            expectGraphQL(gitlab::mergeRequestsByIDQuery(slice(first, size), includeClosed, FieldSupport{}),
                          {}, answer(first, size, first == 0 ? "alice" : "someone-else"));
            first += size;
        }
        const PullRequestBatch batch = client.pullRequests(ids, host, includeClosed, {});
        EXPECT_EQ(batch.viewer, "alice");
        EXPECT_EQ(numbers(batch.pullRequests),
                  (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    }
}

TEST_F(GitLabClientTest, LookupKeepsOnlyAcceptedStates) {
    const std::vector<std::string> ids{globalID(1), globalID(2), globalID(3), globalID(4), globalID(5)};
    const json data = {
        {"currentUser", {{"username", "alice"}}},
        {"m0", gitlabtest::withState(gitlabtest::node(1), "opened")},
        {"m1", gitlabtest::withState(gitlabtest::node(2), "merged", "2024-06-01T00:00:00Z")},
        {"m2", gitlabtest::withState(gitlabtest::node(3), "locked")},
        {"m3", nullptr},
        {"m4", gitlabtest::withState(gitlabtest::node(5), "closed", nullptr, "2024-06-01T00:00:00Z")}};
    // Both lookups get the same data, so the client does the filtering itself. Without closed ones
    // only number 1 is left; with them 2 and 5 join it. The locked one is left out both times, and
    // the null entry is skipped without an error.
    expectGraphQL(gitlab::mergeRequestsByIDQuery(ids, false, FieldSupport{}), {},
                  FakeCommandRunner::success(gitlabtest::envelope(data)));
    EXPECT_EQ(numbers(client.pullRequests(ids, host, {}).pullRequests), (std::vector<std::int64_t>{1}));
    expectGraphQL(gitlab::mergeRequestsByIDQuery(ids, true, FieldSupport{}), {},
                  FakeCommandRunner::success(gitlabtest::envelope(data)));
    const auto withClosed = client.pullRequests(ids, host, true, {}).pullRequests;
    EXPECT_EQ(numbers(withClosed), (std::vector<std::int64_t>{1, 2, 5}));
    EXPECT_EQ(withClosed[1].state, PRState::merged);
}

TEST_F(GitLabClientTest, LookupFailures) {
    const std::vector<std::string> ids{globalID(1)};
    const std::string query = gitlab::mergeRequestsByIDQuery(ids, false, FieldSupport{});
    // A null currentUser fails the lookup as not signed in, although the merge request entry is
    // null as well and could pass for merely gone.
    expectGraphQL(
        query, {},
        FakeCommandRunner::success(gitlabtest::envelope({{"currentUser", nullptr}, {"m0", nullptr}})));
    EXPECT_EQ(caught([&] { client.pullRequests(ids, host, {}); }),
              ForgeError::notAuthenticated(Forge::gitlab, host));
    // The plain node carries no state. The lists do without one, but the lookup filters by state
    // and so has to refuse the entry.
    expectGraphQL(query, {},
                  FakeCommandRunner::success(gitlabtest::envelope(
                      {{"currentUser", {{"username", "alice"}}}, {"m0", gitlabtest::node(1)}})));
    EXPECT_EQ(caught([&] { client.pullRequests(ids, host, {}); }),
              ForgeError::decoding("missing merge request state"));
}

TEST_F(GitLabClientTest, ActivityPerHostInBatchesOfSeven) {
    std::vector<PullRequest> pullRequests;
    const auto add = [&](const std::string& onHost, int number, std::string nodeID) {
        PullRequest pr;
        pr.key = PRKey(Forge::gitlab, onHost, "grp/proj", number);
        pr.nodeID = std::move(nodeID);
        pullRequests.push_back(pr);
    };
    // The fifteen IDs on one host make batches of 7, 7 and 1. The host whose name sorts later is
    // added first, and its batches are registered first too.
    for (int i = 1; i <= 15; ++i) add("b.example.com", i, globalID(i));
    add("a.example.com", 100, globalID(100));
    add("b.example.com", 99, "PR_kwDOA");  // not GitLab's: no entry, no request

    // Holds just a state and an empty list of notes, so the remaining members have to be optional
    // when decoding.
    const auto activityNode = [](const std::string& state) {
        return json{{"state", state}, {"notes", {{"nodes", json::array()}}}};
    };
    const auto expectBatch = [&](const std::string& onHost, int first, int count) {
        std::vector<std::string> ids;
        json data = json::object();
        for (int i = 0; i < count; ++i) {
            ids.push_back(globalID(first + i));
            // One merge request of every batch is gone.
            data["m" + std::to_string(i)] = i == 1 ? json(nullptr) : activityNode("merged");
        }
        expectGraphQL(gitlab::activityQuery(ids), {}, FakeCommandRunner::success(gitlabtest::envelope(data)),
                      onHost);
    };
    expectBatch("b.example.com", 1, 7);
    expectBatch("b.example.com", 8, 7);
    expectBatch("b.example.com", 15, 1);
    expectBatch("a.example.com", 100, 1);

    const auto result = client.activity(pullRequests, {});
    // Sixteen merge requests were asked about and two came back null, which leaves 14. Those that
    // are gone and the one with a foreign ID have no entry at all, so callers must look a key up
    // before using it.
    EXPECT_EQ(result.size(), 14u);
    EXPECT_FALSE(result.contains(PRKey(Forge::gitlab, "b.example.com", "grp/proj", 2)));
    EXPECT_FALSE(result.contains(PRKey(Forge::gitlab, "b.example.com", "grp/proj", 99)));
    EXPECT_EQ(result.at(PRKey(Forge::gitlab, "a.example.com", "grp/proj", 100)).state, PRState::merged);
}

TEST_F(GitLabClientTest, ActivityFailureFailsTheWholeCall) {
    PullRequest pr;
    pr.key = PRKey(Forge::gitlab, host, "grp/proj", 1);
    pr.nodeID = globalID(1);
    // The failed batch must surface as an error. An empty map would look the same as a merge
    // request that is gone.
    expectGraphQL(gitlab::activityQuery({globalID(1)}), {},
                  FakeCommandRunner::failure(1, "500 Internal Server Error"));
    EXPECT_EQ(caught([&] { client.activity({pr}, {}); }),
              ForgeError::commandFailed("500 Internal Server Error"));
}

}  // namespace
}  // namespace tarnwell
