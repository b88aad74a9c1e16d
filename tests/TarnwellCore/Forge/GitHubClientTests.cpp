/*
 * Drives GitHubClient against a scripted runner, so no gh process is started. A test of a client
 * call queues the exact command line, the GraphQL document sent as standard input and the reply,
 * then calls the client and compares the mapped value or the ForgeError. The runner answers in
 * order and reports unused expectations, so they must be queued before the call and in the order
 * the client makes its requests. Where nothing is queued, the client has to decide without running
 * gh. The free functions build arguments, pull requests and replies; the fixture gives each test
 * its own runner and client.
 */
#include <gtest/gtest.h>

#include "TarnwellCore/Forge/CommandRunnerError.h"
#include "TarnwellCore/Forge/ForgeError.h"
#include "TarnwellCore/Forge/ForgeReplyChecks.h"
#include "TarnwellCore/Forge/GitHubClient.h"
#include "TarnwellCore/Forge/GitHubGraphQL.h"
#include "TarnwellCore/Forge/GitHubMapping.h"
#include "TarnwellCore/Forge/GitHubQueries.h"
#include "TarnwellCore/JSON/ISO8601.h"
#include "tests/TarnwellCore/Forge/GitHubFixtures.h"
#include "tests/support/FakeCommandRunner.h"

namespace tarnwell {
namespace {

using namespace githubfixtures;
using Call = FakeCommandRunner::Call;

// Nothing is launched from this path; it only has to be the one the client was built with, as it
// is part of each expected call.
const std::filesystem::path ghPath = "/opt/tools/gh";

std::vector<std::string> graphQLArguments(const std::string& host, std::vector<std::string> variables) {
    // "query=@-" makes gh read the query from standard input, which is why graphQLCall passes the
    // document as the third part of the call. The variables come after this fixed head.
    std::vector<std::string> arguments{"api", "graphql", "--hostname", host, "-F", "query=@-"};
    arguments.insert(arguments.end(), variables.begin(), variables.end());
    return arguments;
}

Call graphQLCall(const std::string& host, const std::string& document, std::vector<std::string> variables) {
    return Call{ghPath, graphQLArguments(host, std::move(variables)), document};
}

std::vector<std::string> idArguments(const std::vector<std::string>& ids) {
    std::vector<std::string> arguments;
    // Each id needs its own "-f" flag, and the "[]" in the name makes gh collect the values into
    // one array. The ids A and B become -f ids[]=A -f ids[]=B.
    for (const auto& id : ids) {
        arguments.push_back("-f");
        arguments.push_back("ids[]=" + id);
    }
    return arguments;
}

Date date(const char* text) {
    // The result is dereferenced unchecked, so pass only a text that parses as an ISO 8601 date.
    return *parseISO8601Date(text);
}

ForgeError::Case caseOf(const std::function<void()>& body) {
    // Only ForgeError is caught. Other exceptions, such as Cancelled or the fake's UnexpectedCall,
    // pass through to the test. When nothing is thrown, the failure is recorded and a placeholder
    // case is returned so that the caller still has something to compare.
    try {
        body();
    } catch (const ForgeError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "no ForgeError was thrown";
    return ForgeError::CommandFailed{"<nothing thrown>"};
}

PullRequest openPR(const std::string& url, std::optional<MergeMethod> method, bool autoMergeAllowed = true) {
    PullRequest pr;
    // The key is read from the URL, so the two always name the same pull request. Both steps are
    // dereferenced unchecked and need a well-formed pull request address.
    pr.url = *URL::parse(url);
    pr.key = *PRKey::fromWebURL(pr.url);
    pr.defaultMergeMethod = method;
    pr.autoMergeAllowed = autoMergeAllowed;
    return pr;
}

PullRequest withNode(const std::string& host, const std::string& repo, std::int64_t number,
                     const std::string& nodeID) {
    PullRequest pr;
    // Key and node id are enough for activity: the id is what GitHub is asked about, and the key
    // is what the answer is filed under. The other fields keep their defaults.
    pr.key = PRKey(Forge::github, host, repo, number);
    pr.nodeID = nodeID;
    return pr;
}

class GitHubClientTests : public ::testing::Test {
  protected:
    // Declared before the client because members are initialised in this order and the client is
    // built from the runner. Sharing the pointer lets a test queue replies after the client
    // exists.
    std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
    GitHubClient client{ghPath, runner};
};

// The documents are part of the contract with GitHub; any change must be deliberate.
TEST_F(GitHubClientTests, DocumentsAreExactlyTheAgreedTexts) {
    const std::string fragment =
        "id number title url isDraft createdAt updatedAt\n"
        "author { login }\n"
        "repository { nameWithOwner viewerDefaultMergeMethod autoMergeAllowed owner { avatarUrl } }\n"
        "reviewDecision mergeable mergeStateStatus\n"
        "autoMergeRequest { enabledAt mergeMethod }\n"
        "latestOpinionatedReviews(first: 50) { nodes { state author { login } } }\n"
        "reviewThreads(first: 100) { nodes { isResolved } }\n"
        "commits(last: 1) { nodes { commit { statusCheckRollup { state } } } }";
    EXPECT_EQ(github::pullRequestFieldsFragment(), fragment);
    EXPECT_EQ(github::viewerQuery(), "query { viewer { login } }");
    // Builds the expected search document around the one part in which the open and closed
    // searches differ, the extra fields in front of the fragment.
    const auto search = [&](const std::string& extra) {
        return "query($q: String!, $after: String) {\n"
               "  search(query: $q, type: ISSUE, first: 100, after: $after) {\n"
               "    pageInfo { hasNextPage endCursor }\n"
               "    nodes {\n"
               "      ... on PullRequest {\n"
               "        " +
               extra + "\n        " + fragment +
               "\n"
               "      }\n"
               "    }\n"
               "  }\n"
               "}";
    };
    EXPECT_EQ(github::openSearchQuery(), search(""));
    // With nothing extra, the line for it stays behind as eight blanks. This check shows that the
    // blank line is really in the document and not merely the same in both texts.
    EXPECT_NE(github::openSearchQuery().find("\n        \n"), std::string::npos);
    EXPECT_EQ(github::closedSearchQuery(), search("state mergedAt closedAt"));
    EXPECT_EQ(github::pullRequestQuery(),
              "query($owner: String!, $name: String!, $number: Int!) {\n"
              "  repository(owner: $owner, name: $name) {\n"
              "    pullRequest(number: $number) {\n"
              "      " +
                  fragment +
                  "\n"
                  "    }\n"
                  "  }\n"
                  "}");
    // Viewer and nodes are fetched in one request. State and closing times are selected here,
    // unlike in the query for a single pull request, because this lookup has to tell open ones
    // from closed ones.
    EXPECT_EQ(github::pullRequestNodesQuery(),
              "query($ids: [ID!]!) {\n"
              "  viewer { login }\n"
              "  nodes(ids: $ids) {\n"
              "    ... on PullRequest {\n"
              "      state mergedAt closedAt\n"
              "      " +
                  fragment +
                  "\n"
                  "    }\n"
                  "  }\n"
                  "}");
    EXPECT_EQ(
        github::activityQuery(),
        "query($ids: [ID!]!) {\n"
        "  nodes(ids: $ids) {\n"
        "    ... on PullRequest {\n"
        "      id state merged mergeable\n"
        "      commits(last: 1) { nodes { commit { oid statusCheckRollup { state } } } }\n"
        "      comments(last: 50) { nodes { id author { login avatarUrl } body url createdAt } }\n"
        "      reviews(last: 50) {\n"
        "        nodes {\n"
        "          id author { login avatarUrl } body url submittedAt\n"
        "          comments(first: 50) { nodes { id author { login avatarUrl } body path url createdAt } }\n"
        "        }\n"
        "      }\n"
        "    }\n"
        "  }\n"
        "}");
}

TEST_F(GitHubClientTests, ViewerLogin) {
    runner->expect(graphQLCall("ghe.example.com", github::viewerQuery(), {}),
                   FakeCommandRunner::success(R"({"data":{"viewer":{"login":"octocat"}}})"));
    EXPECT_EQ(client.viewerLogin("ghe.example.com", {}), "octocat");

    // A reply without data is well-formed JSON, yet it holds no login, so it must end as a
    // decoding error and not as an empty name.
    runner->expect(graphQLCall("github.com", github::viewerQuery(), {}), FakeCommandRunner::success(R"({})"));
    EXPECT_EQ(caseOf([&] { client.viewerLogin("github.com", {}); }),
              ForgeError::Case(ForgeError::Decoding{"missing viewer login"}));
}

TEST_F(GitHubClientTests, RunFailuresAreTranslatedFromTheErrorOutput) {
    struct Row {
        CommandResult result;
        ForgeError::Case expected;
    };
    // Rows two and three exit with 1, like ordinary failures, so the sign-in problem has to be
    // recognised from the text, upper case included. Other messages are trimmed at both ends. If
    // nothing is left, the exit status is reported instead, as in "gh exited with status 137", and
    // a byte that isn't UTF-8 turns into U+FFFD.
    const Row rows[] = {
        {FakeCommandRunner::failure(4, "To get started with GitHub CLI, please run:  gh auth login\n"),
         ForgeError::NotAuthenticated{Forge::github, "github.com"}},
        {FakeCommandRunner::failure(1, "gh: Bad credentials (HTTP 401)\n"),
         ForgeError::NotAuthenticated{Forge::github, "github.com"}},
        {FakeCommandRunner::failure(1, "You are NOT LOGGED IN to any hosts"),
         ForgeError::NotAuthenticated{Forge::github, "github.com"}},
        {FakeCommandRunner::failure(1, "  \n error connecting to github.com\n\n"),
         ForgeError::CommandFailed{"error connecting to github.com"}},
        {FakeCommandRunner::failure(1, " \n \n"), ForgeError::CommandFailed{"gh exited with status 1"}},
        {FakeCommandRunner::failure(137, ""), ForgeError::CommandFailed{"gh exited with status 137"}},
        {FakeCommandRunner::failure(1, "bad \xFF byte"), ForgeError::CommandFailed{"bad \uFFFD byte"}},
        // Output that decodes but carries no errors is not a tolerated reply.
        {FakeCommandRunner::failure(1, "boom", R"({"data":{"viewer":{"login":"x"}}})"),
         ForgeError::CommandFailed{"boom"}},
    };
    for (const auto& row : rows) {
        runner->expect(graphQLCall("github.com", github::viewerQuery(), {}), row.result);
        EXPECT_EQ(caseOf([&] { client.viewerLogin("github.com", {}); }), row.expected) << row.result.stderr;
    }
}

TEST_F(GitHubClientTests, RepliesThatDoNotDecodeAndUntoleratedErrors) {
    runner->expect(graphQLCall("github.com", github::viewerQuery(), {}),
                   FakeCommandRunner::success("not json"));
    const auto notJSON = caseOf([&] { client.viewerLogin("github.com", {}); });
    // ASSERT stops the test on another case; for the second reply this matters, since std::get
    // would throw there.
    ASSERT_TRUE(std::holds_alternative<ForgeError::Decoding>(notJSON));

    runner->expect(graphQLCall("github.com", github::viewerQuery(), {}),
                   FakeCommandRunner::success(R"({"data":null,"errors":[{"type":"X"}]})"));
    const auto noMessage = caseOf([&] { client.viewerLogin("github.com", {}); });
    ASSERT_TRUE(std::holds_alternative<ForgeError::Decoding>(noMessage));
    // The entry in "errors" has no message, and the decoding error must name that member so that
    // the cause can be found.
    EXPECT_NE(std::get<ForgeError::Decoding>(noMessage).message.find("message"), std::string::npos);

    // A successful run whose reply carries errors fails with all their messages.
    runner->expect(
        graphQLCall("github.com", github::viewerQuery(), {}),
        FakeCommandRunner::success(
            R"({"data":{"viewer":{"login":"x"}},"errors":[{"message":"first"},{"message":"second"}]})"));
    EXPECT_EQ(caseOf([&] { client.viewerLogin("github.com", {}); }),
              ForgeError::Case(ForgeError::CommandFailed{"first\nsecond"}));
}

TEST_F(GitHubClientTests, RunnerErrorsPassThroughUnchanged) {
    // Cancellation and a failed launch are not answers from GitHub, so they keep their own types
    // instead of being wrapped in a ForgeError. Callers can then tell a stopped request from a
    // refused one.
    runner->expectFailure(graphQLCall("github.com", github::viewerQuery(), {}),
                          std::make_exception_ptr(Cancelled()));
    EXPECT_THROW(client.viewerLogin("github.com", {}), Cancelled);
    runner->expectFailure(graphQLCall("github.com", github::viewerQuery(), {}),
                          std::make_exception_ptr(CommandRunnerError::launchFailed(ghPath, ENOENT)));
    EXPECT_THROW(client.viewerLogin("github.com", {}), CommandRunnerError);
}

TEST_F(GitHubClientTests, OwnerNamesGitHubCannotHaveAreRefusedWithoutRunningGh) {
    // The owner ends up in the search text as "org:acme", where a blank would end the term and
    // start another. Each name breaks one rule: empty, leading hyphen, underscore, dot, blank,
    // non-ASCII letter. Nothing is queued, and the final check on calls() shows that gh was never
    // run.
    for (const std::string owner : {"", "-acme", "ac_me", "ac.me", "ac me", "acmé"}) {
        const Source source(Forge::github, std::nullopt, owner);
        EXPECT_EQ(caseOf([&] { client.openPullRequests(source, {}); }),
                  ForgeError::Case(ForgeError::InvalidOwner{Forge::github, owner}));
        EXPECT_EQ(caseOf([&] { client.closedPullRequests(source, Date{}, {}); }),
                  ForgeError::Case(ForgeError::InvalidOwner{Forge::github, owner}));
    }
    EXPECT_TRUE(GitHubClient::isValidOwnerName("Acme-Corp2"));
    EXPECT_TRUE(runner->calls().empty());
}

TEST_F(GitHubClientTests, OpenSearchPagesDeduplicatesAndSkipsIssues) {
    const std::string q = "q=is:pr is:open author:@me org:acme archived:false";
    auto first = prNode("PR_1", 1, "acme/widgets", "ghe.example.com");
    auto second = prNode("PR_2", 2, "acme/widgets", "ghe.example.com");
    // The first page holds a pull request, an empty object and a null. An empty object is what the
    // search gives for a result that isn't a pull request, since the inline fragment then selects
    // nothing. Neither of the last two may reach the listing or break it.
    runner->expect(graphQLCall("ghe.example.com", github::openSearchQuery(), {"-f", q}),
                   FakeCommandRunner::success(searchReply(
                       JSONValue::array({JSONValue(first), JSONValue::object({}), nullptr}), true, "CUR1")));
    // The cursor of the first reply, CUR1, comes back as the "after" variable. PR_1 appears again
    // on this page, as can happen when results shift between requests, and must be listed once, in
    // its first position.
    runner->expect(graphQLCall("ghe.example.com", github::openSearchQuery(), {"-f", q, "-f", "after=CUR1"}),
                   FakeCommandRunner::success(searchReply(array({second, first}), false)));

    const auto listing = client.openPullRequests(Source(Forge::github, "GHE.example.com ", "acme"), {});
    // The source's host was given with capitals and a trailing blank, yet both command lines and
    // the keys use the plain lower-case form.
    ASSERT_EQ(listing.pullRequests.size(), 2u);
    EXPECT_EQ(listing.pullRequests[0].nodeID, "PR_1");
    EXPECT_EQ(listing.pullRequests[1].nodeID, "PR_2");
    EXPECT_EQ(listing.pullRequests[0].key.host, "ghe.example.com");
    EXPECT_FALSE(listing.truncated);
}

// Search pages are mapped node by node as they are read; whatever cannot be read that way is decoded whole,
// so a repeated member still keeps its last value and a failure reads as it always did.
TEST_F(GitHubClientTests, SearchRepliesReadAsWhenDecodedWhole) {
    const std::string q = "q=is:pr is:open author:@me org:acme archived:false";
    const auto node = [](int number) {
        return text(JSONValue(prNode("PR_" + std::to_string(number), number)));
    };
    auto untitled = prNode("PR_9", 9);
    untitled.erase("title");
    // An opened but unfinished reply. Each use adds its nodes and then the closing brackets, which
    // makes it easy to append something irregular at a chosen place.
    const std::string page = R"({"data":{"search":{"pageInfo":{"hasNextPage":false},"nodes":[)";

    // "nodes" occurs twice in this object, first with PR_1 and then with PR_2. The last value
    // counts, so PR_1 has to vanish although a node-by-node reader has already seen it.
    runner->expect(graphQLCall("github.com", github::openSearchQuery(), {"-f", q}),
                   FakeCommandRunner::success(page + node(1) + "]," + R"("nodes":[)" + node(2) + "]}}}"));
    const auto listing = client.openPullRequests(Source(Forge::github, std::nullopt, "acme"), {});
    ASSERT_EQ(listing.pullRequests.size(), 1u);
    EXPECT_EQ(listing.pullRequests[0].nodeID, "PR_2");

    // Four ways to fail after a good start: a node without its title, text after the closing
    // bracket, an error entry without a message, and a number in place of a node. The nodes read
    // before the fault must not be returned as a partial listing.
    const std::string failing[] = {
        page + node(1) + "," + text(JSONValue(untitled)) + "]}}}",
        page + node(1) + "]}}} trailing",
        page + node(1) + R"(]}},"errors":[{"type":"X"}]})",
        page + "1]}}}",
    };
    for (const auto& reply : failing) {
        // The expected wording is taken from decoding the same reply whole, so the test compares
        // the two ways of reading and doesn't fix the text itself.
        std::string expected;
        try {
            github::decodeResponse<github::SearchData>(reply);
        } catch (const DecodingError& error) {
            expected = error.what();
        }
        // An empty text would mean that the whole reply decoded without error, and the comparison
        // below would then have no failure to compare with.
        ASSERT_FALSE(expected.empty()) << reply;
        runner->expect(graphQLCall("github.com", github::openSearchQuery(), {"-f", q}),
                       FakeCommandRunner::success(reply));
        EXPECT_EQ(caseOf([&] { client.openPullRequests(Source(Forge::github, std::nullopt, "acme"), {}); }),
                  ForgeError::Case(ForgeError::Decoding{expected}))
            << reply;
    }
}

TEST_F(GitHubClientTests, SearchStopsAtTenPagesAndSaysTheListingIsCutShort) {
    const std::string q = "q=is:pr is:open author:@me org:acme archived:false";
    // Page 0 is asked for without a cursor, and each later page with the one its predecessor
    // returned: the reply to page 0 carries C1, and page 1 asks for after=C1. The tenth reply
    // still announces a next page with C10. The numbers differ from page to page, so no entry is
    // lost as a duplicate.
    for (int page = 0; page < 10; ++page) {
        std::vector<std::string> variables{"-f", q};
        if (page > 0) variables.insert(variables.end(), {"-f", "after=C" + std::to_string(page)});
        runner->expect(
            graphQLCall("github.com", github::openSearchQuery(), variables),
            FakeCommandRunner::success(searchReply(array({prNode("PR_" + std::to_string(page), page + 1)}),
                                                   true, "C" + std::to_string(page + 1))));
    }
    const auto listing = client.openPullRequests(Source(Forge::github, std::nullopt, "acme"), {});
    EXPECT_EQ(listing.pullRequests.size(), 10u);
    EXPECT_TRUE(listing.truncated);
    // An eleventh request would also find no expectation left in the runner.
    EXPECT_EQ(runner->calls().size(), 10u);
}

TEST_F(GitHubClientTests, SearchWithoutDataOrCursorEnds) {
    const std::string q = "q=is:pr is:open author:@me org:acme archived:false";
    // Null data is an error and not an empty listing, because "no results" would make open pull
    // requests seem to have disappeared.
    runner->expect(graphQLCall("github.com", github::openSearchQuery(), {"-f", q}),
                   FakeCommandRunner::success(R"({"data":null})"));
    EXPECT_EQ(caseOf([&] { client.openPullRequests(Source(Forge::github, std::nullopt, "acme"), {}); }),
              ForgeError::Case(ForgeError::Decoding{"missing search results"}));
    // A next page without a cursor cannot be asked for.
    runner->expect(graphQLCall("github.com", github::openSearchQuery(), {"-f", q}),
                   FakeCommandRunner::success(searchReply(array({prNode("PR_1", 1)}), true)));
    EXPECT_EQ(client.openPullRequests(Source(Forge::github, std::nullopt, "acme"), {}).pullRequests.size(),
              1u);
}

TEST_F(GitHubClientTests, ClosedSearchFiltersByExactTimeAndSortsNewestFirst) {
    // since = 2024-05-01T10:00:00.500Z; the search asks from the whole second below.
    const Date since = date("2024-05-01T10:00:00.500Z");
    // Whole seconds are too coarse for the exact limit, so the query reaches half a second further
    // back than asked and the client has to drop the surplus itself.
    const std::string q =
        "q=is:pr is:closed author:@me org:acme archived:false closed:>=2024-05-01T10:00:00Z";

    // Closed at 10:00:00.250, this one satisfies the query's 10:00:00 but lies before the limit of
    // 10:00:00.500, so it is filtered out.
    auto tooEarly = prNode("PR_1", 1);
    tooEarly["state"] = "CLOSED";
    tooEarly["closedAt"] = "2024-05-01T10:00:00.250Z";
    // Only mergedAt is set here, so the time of merging has to serve for both the filter and the
    // order.
    auto mergedLate = prNode("PR_2", 2);
    mergedLate["state"] = "MERGED";
    mergedLate["mergedAt"] = "2024-05-03T00:00:00Z";
    auto closedA = prNode("PR_3", 3, "acme/b");
    closedA["state"] = "CLOSED";
    closedA["closedAt"] = "2024-05-02T00:00:00Z";
    // PR_3 and PR_4 closed at the same instant. PR_4, from acme/a, must come before PR_3, from
    // acme/b, although both the reply order and the numbers would put PR_3 first.
    auto closedB = prNode("PR_4", 4, "acme/a");
    closedB["state"] = "CLOSED";
    closedB["closedAt"] = "2024-05-02T00:00:00Z";
    // The state decides, not the time: with a closing time inside the range but state OPEN, this
    // one is left out.
    auto stillOpen = prNode("PR_5", 5);
    stillOpen["state"] = "OPEN";
    stillOpen["closedAt"] = "2024-05-02T00:00:00Z";
    // Closed without any time, it can't be compared with the limit and is left out as well.
    auto noTime = prNode("PR_6", 6);
    noTime["state"] = "CLOSED";

    runner->expect(graphQLCall("github.com", github::closedSearchQuery(), {"-f", q}),
                   FakeCommandRunner::success(searchReply(
                       array({tooEarly, closedA, stillOpen, mergedLate, closedB, noTime}), false)));
    const auto closed = client.closedPullRequests(Source(Forge::github, std::nullopt, "acme"), since, {});
    std::vector<std::string> ids;
    for (const auto& pr : closed) ids.push_back(pr.nodeID);
    EXPECT_EQ(ids, (std::vector<std::string>{"PR_2", "PR_4", "PR_3"}));
}

TEST_F(GitHubClientTests, PullRequestByKey) {
    const PRKey key(Forge::github, "github.com", "acme/tools/extra", 12);
    // The reply of a merged pull request: the query selects no state.
    const auto node = prNode("PR_12", 12, "acme/tools/extra");
    // The repository path is split at its first slash, so "acme/tools/extra" gives the owner
    // "acme" and the name "tools/extra". The number goes through -F, which lets gh send it as an
    // integer, as the query's Int! demands; the two texts use -f and stay strings.
    runner->expect(
        graphQLCall("github.com", github::pullRequestQuery(),
                    {"-f", "owner=acme", "-f", "name=tools/extra", "-F", "number=12"}),
        FakeCommandRunner::success(text(JSONValue::object(
            {{"data", JSONValue::object({{"repository", JSONValue::object({{"pullRequest", node}})}})}}))));
    const auto pr = client.pullRequest(key, {});
    EXPECT_EQ(pr.key, key);
    // The query does not ask for the state.
    EXPECT_EQ(pr.state, PRState::open);
    EXPECT_EQ(pr.closedAt, std::nullopt);
}

TEST_F(GitHubClientTests, PullRequestByKeyThatDoesNotExist) {
    const PRKey key(Forge::github, "github.com", "acme/widgets", 9);
    // One command line serves three replies. A NOT_FOUND error despite exit status 1, and a clean
    // reply with a null pull request, both mean that the pull request doesn't exist, so the caller
    // sees the same NotFound case.
    const auto call = graphQLCall("github.com", github::pullRequestQuery(),
                                  {"-f", "owner=acme", "-f", "name=widgets", "-F", "number=9"});
    // gh exits 1 when the reply holds errors; NOT_FOUND anywhere is tolerated.
    runner->expect(call,
                   FakeCommandRunner::failure(1, "gh: Could not resolve",
                                              R"({"data":{"repository":null},"errors":[{"type":"NOT_FOUND",
                             "path":["repository"],"message":"Could not resolve"}]})"));
    EXPECT_EQ(caseOf([&] { client.pullRequest(key, {}); }), ForgeError::Case(ForgeError::NotFound{key}));
    runner->expect(call, FakeCommandRunner::success(R"({"data":{"repository":{"pullRequest":null}}})"));
    EXPECT_EQ(caseOf([&] { client.pullRequest(key, {}); }), ForgeError::Case(ForgeError::NotFound{key}));
    // FORBIDDEN is not tolerated in this lookup. The run counts as failed, and the message comes
    // from gh's error output, not from the JSON.
    runner->expect(call, FakeCommandRunner::failure(1, "gh: Something else",
                                                    R"({"data":null,"errors":[{"type":"FORBIDDEN",
                             "message":"Something else"}]})"));
    EXPECT_EQ(caseOf([&] { client.pullRequest(key, {}); }),
              ForgeError::Case(ForgeError::CommandFailed{"gh: Something else"}));

    // Without a slash there is no owner to ask about. The client answers NotFound on its own; no
    // call is queued for it.
    const PRKey noSlash(Forge::github, "github.com", "widgets", 9);
    EXPECT_EQ(caseOf([&] { client.pullRequest(noSlash, {}); }),
              ForgeError::Case(ForgeError::NotFound{noSlash}));
}

// Asked for acme/widgets#1, a tool that answers about something else, or links elsewhere, is not believed.
TEST_F(GitHubClientTests, PullRequestByKeyRefusesARepliesForAnotherPullRequestOrPage) {
    const PRKey key(Forge::github, "github.com", "acme/widgets", 1);
    const auto call = graphQLCall("github.com", github::pullRequestQuery(),
                                  {"-f", "owner=acme", "-f", "name=widgets", "-F", "number=1"});
    const auto reply = [](const JSONValue::Object& node) {
        return text(JSONValue::object(
            {{"data", JSONValue::object({{"repository", JSONValue::object({{"pullRequest", node}})}})}}));
    };
    // Changes the link and leaves number and repository right, so the link is the only thing that
    // can cause the refusal.
    const auto withURL = [](const std::string& url) {
        auto node = prNode("PR_1", 1);
        node["url"] = url;
        return node;
    };
    auto validText = reply(prNode("PR_1", 1));
    // The second number is inserted right behind the first, giving "number":1,"number":99999. As
    // the last value of a repeated member counts, the reply speaks of number 99999 although 1 is
    // also in it. The search relies on the serialised form having a comma after the number, and
    // the ASSERT below catches a change in that form.
    const std::string duplicateNumber = "\"number\":1,";
    const auto numberAt = validText.find(duplicateNumber);
    ASSERT_NE(numberAt, std::string::npos) << validText;
    struct Case {
        std::string what;
        std::string reply;
    };
    const std::vector<Case> cases{
        {"number -1", reply(prNode("PR_1", -1))},
        {"number 99999", reply(prNode("PR_1", 99999))},
        {"number given twice",
         std::string(validText).insert(numberAt + duplicateNumber.size(), "\"number\":99999,")},
        {"another repository", reply(prNode("PR_1", 1, "acme/gadgets"))},
        {"javascript link", reply(withURL("javascript:alert(1)"))},
        {"another host", reply(withURL("https://evil.example/acme/widgets/pull/1"))},
        {"another site's page", reply(withURL("https://evil.example/x"))},
        {"plain http", reply(withURL("http://github.com/acme/widgets/pull/1"))},
        {"another pull request's page", reply(withURL("https://github.com/acme/widgets/pull/2"))},
        {"a login in the link", reply(withURL("https://me@github.com/acme/widgets/pull/1"))},
    };
    for (const auto& c : cases) {
        runner->expect(call, FakeCommandRunner::success(c.reply));
        // Only the kind of error is checked, so the wording for each reason may change freely.
        const auto error = caseOf([&] { client.pullRequest(key, {}); });
        EXPECT_TRUE(std::holds_alternative<ForgeError::Decoding>(error)) << c.what;
    }
    // The forge's own spelling of the repository's case is the same pull request.
    runner->expect(call, FakeCommandRunner::success(reply(prNode("PR_1", 1, "Acme/Widgets"))));
    // Matching ignores case, but the returned key carries the spelling of the reply,
    // "Acme/Widgets", not the one that was asked for.
    EXPECT_EQ(client.pullRequest(key, {}).key.repo, "Acme/Widgets");
}

// Search pages and activity are held to the same pages, and their texts to what a forge can hold.
TEST_F(GitHubClientTests, RepliesAreCutToForgeSizedTextsAndForeignLinksRefused) {
    auto huge = prNode("PR_1", 1);
    // A title of a million two-byte characters, and a login far beyond any forge's.
    std::string title;
    for (int i = 0; i < 1'000'000; ++i) title += "é";
    huge["title"] = title;
    huge["author"] = JSONValue::object({{"login", std::string(100'000, 'a')}});
    runner->expect(
        Call{ghPath,
             graphQLArguments("github.com", {"-f", "q=is:pr is:open author:@me org:acme archived:false"}),
             github::openSearchQuery()},
        FakeCommandRunner::success(searchReply(array({huge}), false)));
    const auto listing = client.openPullRequests(Source(Forge::github, "github.com", "acme"), {});
    ASSERT_EQ(listing.pullRequests.size(), 1u);
    const auto& pr = listing.pullRequests[0];
    // The limits count bytes, not characters. Each "é" takes two, so a character begins at every
    // even offset and an even limit cuts the title exactly there. With an odd limit, a cut at a
    // character boundary would be one byte shorter and this comparison would fail.
    EXPECT_EQ(pr.title, title.substr(0, forgetext::titleLimit));
    EXPECT_EQ(pr.author.size(), forgetext::nameLimit);

    auto foreign = prNode("PR_2", 2);
    foreign["url"] = "javascript:alert(1)";
    runner->expect(
        Call{ghPath,
             graphQLArguments("github.com", {"-f", "q=is:pr is:open author:@me org:acme archived:false"}),
             github::openSearchQuery()},
        FakeCommandRunner::success(searchReply(array({prNode("PR_1", 1), foreign}), false)));
    // PR_1 in the same reply is in order, yet the whole listing fails: a pull request with a
    // foreign link is not just skipped.
    EXPECT_TRUE(std::holds_alternative<ForgeError::Decoding>(
        caseOf([&] { client.openPullRequests(Source(Forge::github, "github.com", "acme"), {}); })));

    // Comments keep their text, cut at a character boundary, and lose a link that leads off the forge.
    auto activity = activityNode("PR_1");
    const std::string body = "x" + title;  // an odd start, so the cut falls inside a character
    // The first comment joins three bodies of 2,000,001 bytes each, far more than is kept, and has
    // a link that leads elsewhere. The second is short with a proper link and must come through
    // unchanged.
    activity["comments"] = JSONValue::object(
        {{"nodes", JSONValue::array({JSONValue::object({{"id", "c1"},
                                                        {"author", JSONValue::object({{"login", "octocat"}})},
                                                        {"body", body + body + body},
                                                        {"url", "javascript:alert(1)"},
                                                        {"createdAt", "2024-05-01T10:00:00Z"}}),
                                     JSONValue::object({{"id", "c2"},
                                                        {"author", JSONValue::object({{"login", "octocat"}})},
                                                        {"body", "fine"},
                                                        {"url", "https://github.com/acme/widgets/pull/1#c2"},
                                                        {"createdAt", "2024-05-01T11:00:00Z"}})})}});
    runner->expect(
        graphQLCall("github.com", github::activityQuery(), idArguments({"PR_1"})),
        FakeCommandRunner::success(text(JSONValue::object(
            {{"data", JSONValue::object({{"nodes", JSONValue::array({JSONValue(activity)})}})}}))));
    const auto found = client.activity({withNode("github.com", "acme/widgets", 1, "PR_1")}, {});
    const auto& comments = found.at(PRKey(Forge::github, "github.com", "acme/widgets", 1)).comments;
    ASSERT_EQ(comments.size(), 2u);
    const std::string full = body + body + body;
    EXPECT_LE(comments[0].body.size(), forgetext::bodyLimit);
    // Whatever length was kept, it has to be an unaltered beginning of the original, with no mark
    // added at the cut.
    EXPECT_EQ(comments[0].body, full.substr(0, comments[0].body.size()));
    // The cut falls before the first byte of a character.
    EXPECT_NE(static_cast<unsigned char>(full[comments[0].body.size()]) & 0xC0, 0x80);
    // A UTF-8 character has at most four bytes, so stepping back to its start costs at most three.
    // A shorter text would mean that more was cut than necessary.
    EXPECT_GE(comments[0].body.size(), forgetext::bodyLimit - 3);
    // A foreign link costs a comment only the link, while on the pull request itself it fails the
    // reply.
    EXPECT_EQ(comments[0].url, std::nullopt);
    EXPECT_EQ(comments[1].url, URL::parse("https://github.com/acme/widgets/pull/1#c2"));
}

TEST_F(GitHubClientTests, MergeAndAutoMergeCommandLines) {
    const std::string url = "https://ghe.example.com/acme/widgets/pull/3";
    struct Row {
        std::optional<MergeMethod> method;
        std::string flag;
    };
    // Each method is tried for an immediate merge and for auto-merge, where "--auto" stands before
    // the method flag. A repository without a known default method gets "--merge". These commands
    // carry no GraphQL document, so standard input is nullopt.
    for (const auto& [method, flag] :
         {Row{MergeMethod::squash, "--squash"}, Row{MergeMethod::rebase, "--rebase"},
          Row{MergeMethod::merge, "--merge"}, Row{std::nullopt, "--merge"}}) {
        runner->expect({ghPath, {"pr", "merge", url, flag}, std::nullopt}, FakeCommandRunner::success(""));
        client.merge(openPR(url, method), {});
        runner->expect({ghPath, {"pr", "merge", url, "--auto", flag}, std::nullopt},
                       FakeCommandRunner::success(""));
        client.setAutoMerge(openPR(url, method), true, {});
    }
    // Disabling does not depend on the repository allowing auto-merge.
    runner->expect({ghPath, {"pr", "merge", url, "--disable-auto"}, std::nullopt},
                   FakeCommandRunner::success(""));
    client.setAutoMerge(openPR(url, MergeMethod::squash, false), false, {});

    // Enabling is refused before gh runs: no expectation is queued, and the error names the key of
    // the pull request.
    const auto notAllowed = openPR(url, MergeMethod::squash, false);
    EXPECT_EQ(caseOf([&] { client.setAutoMerge(notAllowed, true, {}); }),
              ForgeError::Case(ForgeError::AutoMergeNotAllowed{notAllowed.key}));

    runner->expect({ghPath, {"pr", "merge", url, "--merge"}, std::nullopt},
                   FakeCommandRunner::failure(1, "X Pull request #3 is not mergeable\n"));
    EXPECT_EQ(caseOf([&] { client.merge(openPR(url, std::nullopt), {}); }),
              ForgeError::Case(ForgeError::CommandFailed{"X Pull request #3 is not mergeable"}));
    runner->expect({ghPath, {"pr", "merge", url, "--disable-auto"}, std::nullopt},
                   FakeCommandRunner::failure(4, "run gh auth login first"));
    // The host in the error is that of the pull request, ghe.example.com, so the sign-in advice
    // points to the right server.
    EXPECT_EQ(caseOf([&] { client.setAutoMerge(openPR(url, std::nullopt), false, {}); }),
              ForgeError::Case(ForgeError::NotAuthenticated{Forge::github, "ghe.example.com"}));
}

std::string nodesReply(const std::vector<JSONValue>& nodes, const std::vector<JSONValue>& errors = {},
                       std::optional<std::string> viewer = std::nullopt) {
    JSONValue::Object data{{"nodes", JSONValue(JSONValue::Array(nodes))}};
    // "viewer" and "errors" are added only when given, so a reply without them lacks the members
    // altogether and doesn't hold nulls or empty lists. Null entries in nodes stay, as they keep
    // the place of an id that couldn't be read.
    if (viewer) data.emplace("viewer", JSONValue::object({{"login", *viewer}}));
    JSONValue::Object reply{{"data", JSONValue(data)}};
    if (!errors.empty()) reply.emplace("errors", JSONValue(JSONValue::Array(errors)));
    return text(JSONValue(reply));
}

TEST_F(GitHubClientTests, ActivityGroupsByHostSortsAndSharesNodes) {
    // Two hosts and three distinct ids. "Second.example" and "second.example" are the same host
    // and share a request, while Z belongs to two pull requests on github.com.
    const std::vector<PullRequest> prs{
        withNode("Second.example", "acme/x", 1, "B"),
        withNode("github.com", "acme/x", 2, "Z"),
        withNode("second.example", "acme/x", 3, "A"),
        withNode("github.com", "acme/y", 4, "Z"),
    };
    // The ids are sent sorted, A before B, though B came first in the input. This host is asked
    // before github.com because it appeared first.
    runner->expect(graphQLCall("second.example", github::activityQuery(), idArguments({"A", "B"})),
                   FakeCommandRunner::success(nodesReply(
                       {JSONValue(activityNode("A", "MERGED")), JSONValue(activityNode("B", "CLOSED"))})));
    // Z is asked for once, and its answer is filed under both keys, which the comparison of prs[1]
    // and prs[3] shows.
    runner->expect(graphQLCall("github.com", github::activityQuery(), idArguments({"Z"})),
                   FakeCommandRunner::success(nodesReply({JSONValue(activityNode("Z"))})));
    const auto activity = client.activity(prs, {});
    ASSERT_EQ(activity.size(), 4u);
    // Results follow the id and not the position: B, second in the request, belongs to prs[0], and
    // A to prs[2].
    EXPECT_EQ(activity.at(prs[0].key).state, PRState::closed);
    EXPECT_EQ(activity.at(prs[2].key).state, PRState::merged);
    EXPECT_EQ(activity.at(prs[1].key), activity.at(prs[3].key));

    // Without pull requests there is nothing to ask, so an empty result comes back without a call.
    EXPECT_TRUE(client.activity({}, {}).empty());
}

TEST_F(GitHubClientTests, ActivityBatchesOfAHundredIds) {
    std::vector<PullRequest> prs;
    std::vector<std::string> ids;
    // The input runs from N249 down to N000, the reverse of the order expected in the requests.
    // The three digits are padded with zeros so that sorting as text equals sorting by number.
    for (int i = 0; i < 250; ++i) {
        char id[8];
        std::snprintf(id, sizeof id, "N%03d", 249 - i);
        prs.push_back(withNode("github.com", "acme/x", i + 1, id));
    }
    for (int i = 0; i < 250; ++i) {
        char id[8];
        std::snprintf(id, sizeof id, "N%03d", i);
        ids.emplace_back(id);
    }
    // The 250 sorted ids are cut into N000 to N099, N100 to N199 and N200 to N249. The minimum
    // keeps the last batch at 50 instead of running past the end.
    for (std::size_t start = 0; start < 250; start += 100) {
        const std::vector<std::string> batch(ids.begin() + start,
                                             ids.begin() + std::min<std::size_t>(250, start + 100));
        std::vector<JSONValue> nodes;
        for (const auto& id : batch) nodes.emplace_back(activityNode(id));
        runner->expect(graphQLCall("github.com", github::activityQuery(), idArguments(batch)),
                       FakeCommandRunner::success(nodesReply(nodes)));
    }
    EXPECT_EQ(client.activity(prs, {}).size(), 250u);
}

TEST_F(GitHubClientTests, ActivityToleratesDeletedNodesOnly) {
    const std::vector<PullRequest> prs{withNode("github.com", "acme/x", 1, "A"),
                                       withNode("github.com", "acme/x", 2, "B")};
    const auto call = graphQLCall("github.com", github::activityQuery(), idArguments({"A", "B"}));
    // B is gone: its place holds null and the reply has a NOT_FOUND error, for which gh exits with
    // 1. The result then simply has no entry for B, while A is still reported.
    runner->expect(call, FakeCommandRunner::failure(
                             1, "gh: Could not resolve",
                             nodesReply({JSONValue(activityNode("A")), nullptr}, {notFoundAt(1)})));
    const auto activity = client.activity(prs, {});
    EXPECT_EQ(activity.size(), 1u);
    EXPECT_TRUE(activity.contains(prs[0].key));

    // One error of another type is enough to fail the call, even next to a tolerated one.
    // Otherwise a rate limit would look like two deleted pull requests.
    runner->expect(
        call,
        FakeCommandRunner::failure(
            1, "gh: rate limited",
            nodesReply({nullptr, nullptr},
                       {notFoundAt(1), JSONValue::object({{"type", "RATE_LIMITED"}, {"message", "x"}})})));
    EXPECT_EQ(caseOf([&] { client.activity(prs, {}); }),
              ForgeError::Case(ForgeError::CommandFailed{"gh: rate limited"}));

    // A deleted pull request leaves a null in its place, so a shorter list can't be explained that
    // way and is refused.
    runner->expect(call, FakeCommandRunner::success(nodesReply({JSONValue(activityNode("A"))})));
    EXPECT_EQ(caseOf([&] { client.activity(prs, {}); }),
              ForgeError::Case(ForgeError::Decoding{"expected 2 nodes, got 1"}));
}

TEST_F(GitHubClientTests, PullRequestsByNodeID) {
    // No ids: only the viewer.
    runner->expect(graphQLCall("github.com", github::viewerQuery(), {}),
                   FakeCommandRunner::success(R"({"data":{"viewer":{"login":"octocat"}}})"));
    EXPECT_EQ(client.pullRequests({}, "github.com", true, {}), (PullRequestBatch{"octocat", {}}));

    auto open = prNode("A", 1);
    open["state"] = "OPEN";
    auto merged = prNode("C", 3);
    merged["state"] = "MERGED";
    merged["mergedAt"] = "2024-05-03T00:00:00Z";
    // Here the ids go out in the order the caller gave, C, B, A, and are not sorted as they are
    // for activity.
    const auto call =
        graphQLCall("github.com", github::pullRequestNodesQuery(), idArguments({"C", "B", "A"}));
    // B can't be read, and its null comes with a FORBIDDEN error. This lookup tolerates that and
    // returns the others, whereas the lookup by key fails on FORBIDDEN.
    const auto reply =
        nodesReply({JSONValue(merged), nullptr, JSONValue(open)}, {notFoundAt(1, "FORBIDDEN")}, "octocat");

    runner->expect(call, FakeCommandRunner::failure(1, "gh: forbidden", reply));
    // The overload without the flag asks for open pull requests only, so the merged C is dropped
    // after the reply is read. The same reply with the flag set keeps it, still in front of A.
    const auto openOnly = client.pullRequests({"C", "B", "A"}, "github.com", {});
    EXPECT_EQ(openOnly.viewer, "octocat");
    ASSERT_EQ(openOnly.pullRequests.size(), 1u);
    EXPECT_EQ(openOnly.pullRequests[0].nodeID, "A");

    runner->expect(call, FakeCommandRunner::failure(1, "gh: forbidden", reply));
    const auto all = client.pullRequests({"C", "B", "A"}, "github.com", true, {});
    ASSERT_EQ(all.pullRequests.size(), 2u);
    EXPECT_EQ(all.pullRequests[0].nodeID, "C");
    EXPECT_EQ(all.pullRequests[0].state, PRState::merged);

    // The plain fixture node has no state. This query selects the state, so its absence is an
    // error here; treating it as open would be a guess.
    auto stateless = prNode("A", 1);
    runner->expect(graphQLCall("github.com", github::pullRequestNodesQuery(), idArguments({"A"})),
                   FakeCommandRunner::success(nodesReply({JSONValue(stateless)}, {}, "octocat")));
    EXPECT_EQ(caseOf([&] { client.pullRequests({"A"}, "github.com", true, {}); }),
              ForgeError::Case(ForgeError::Decoding{"missing pull request state"}));

    runner->expect(graphQLCall("github.com", github::pullRequestNodesQuery(), idArguments({"A"})),
                   FakeCommandRunner::success(R"({"data":null})"));
    EXPECT_EQ(caseOf([&] { client.pullRequests({"A"}, "github.com", true, {}); }),
              ForgeError::Case(ForgeError::Decoding{"missing pull request nodes"}));
}

TEST_F(GitHubClientTests, PullRequestsKeepTheFirstBatchViewerAndIdOrder) {
    std::vector<std::string> ids;
    // One id more than a batch holds, which forces a second request with P100 alone.
    for (int i = 0; i < 101; ++i) ids.push_back("P" + std::to_string(i));
    std::vector<JSONValue> first;
    for (int i = 0; i < 100; ++i) {
        auto node = prNode(ids[i], i + 1);
        node["state"] = "OPEN";
        first.emplace_back(node);
    }
    auto last = prNode(ids[100], 101);
    last["state"] = "OPEN";
    runner->expect(graphQLCall("github.com", github::pullRequestNodesQuery(),
                               idArguments(std::vector<std::string>(ids.begin(), ids.begin() + 100))),
                   FakeCommandRunner::success(nodesReply(first, {}, "first")));
    // The second reply names another viewer on purpose. The batch keeps "first", and P100 is
    // appended behind the hundred from the first reply.
    runner->expect(graphQLCall("github.com", github::pullRequestNodesQuery(), idArguments({ids[100]})),
                   FakeCommandRunner::success(nodesReply({JSONValue(last)}, {}, "second")));
    const auto batch = client.pullRequests(ids, "github.com", {});
    EXPECT_EQ(batch.viewer, "first");
    ASSERT_EQ(batch.pullRequests.size(), 101u);
    EXPECT_EQ(batch.pullRequests.back().nodeID, "P100");
}

}  // namespace
}  // namespace tarnwell
