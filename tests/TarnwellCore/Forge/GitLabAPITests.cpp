/*
 * Pins down how results from glab become data or errors. The first two tests call failedRunError
 * and graphQLData directly, one on finished runs and one on response text. The others go through
 * GitLabAPI with a FakeCommandRunner: a test first registers the exact command line with its
 * canned answer or failure and then makes the call, so argument order matters as much as content.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "TarnwellCore/Forge/CommandRunnerError.h"
#include "TarnwellCore/Forge/GitLabAPI.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/Support/Error.h"
#include "tests/TarnwellCore/Forge/CaughtForgeError.h"
#include "tests/TarnwellCore/Forge/GitLabFixtures.h"
#include "tests/support/FakeCommandRunner.h"

namespace tarnwell::gitlab {
namespace {

const std::filesystem::path glab = "/opt/glab/bin/glab";

using testing::caught;

// The error is picked in steps. A sign-in phrase in the error output gives notAuthenticated; other
// non-blank error output is passed on trimmed; after that the GraphQL messages in the normal
// output are tried, and the exit status is the last resort.
TEST(GitLabAPI, FailedRuns) {
    struct Case {
        const char* name;
        CommandResult result;
        ForgeError error;
    };
    const std::string host = "gitlab.example.com";
    // The rows mark the borders between those steps. "http 401" in lower case is no sign-in
    // phrase, so it stays a command failure. With "404 Not Found" in the error output the GraphQL
    // message "x" is ignored; with only blanks there, the list of one message and one empty object
    // becomes "x; GraphQL error without a message".
    const Case cases[] = {
        {"401 in error output", FakeCommandRunner::failure(1, "glab: HTTP 401 (Unauthorized)\n"),
         ForgeError::notAuthenticated(Forge::gitlab, host)},
        {"401 Unauthorized", FakeCommandRunner::failure(1, "error: 401 Unauthorized"),
         ForgeError::notAuthenticated(Forge::gitlab, host)},
        {"sign-in hint", FakeCommandRunner::failure(1, "none configured; run glab auth login first"),
         ForgeError::notAuthenticated(Forge::gitlab, host)},
        {"phrase in lower case", FakeCommandRunner::failure(1, "  http 401 from proxy \n"),
         ForgeError::commandFailed("http 401 from proxy")},
        {"other error output",
         FakeCommandRunner::failure(2, "\n 404 Not Found \n", "{\"errors\":[{\"message\":\"x\"}]}"),
         ForgeError::commandFailed("404 Not Found")},
        {"silent with GraphQL errors",
         FakeCommandRunner::failure(1, " \n\t", R"({"errors":[{"message":"x"},{}]})"),
         ForgeError::commandFailed("x; GraphQL error without a message")},
        {"silent with a null message", FakeCommandRunner::failure(1, "", R"({"errors":[{"message":null}]})"),
         ForgeError::commandFailed("GraphQL error without a message")},
        {"silent with errors that are no list", FakeCommandRunner::failure(3, "", R"({"errors":"bad"})"),
         ForgeError::commandFailed("glab exited with status 3")},
        {"silent with output that is not JSON", FakeCommandRunner::failure(4, "", "<html>"),
         ForgeError::commandFailed("glab exited with status 4")},
        {"silent and empty", FakeCommandRunner::failure(1, ""),
         ForgeError::commandFailed("glab exited with status 1")},
        {"invalid UTF-8 is replaced", FakeCommandRunner::failure(1, "bad \xff byte"),
         ForgeError::commandFailed("bad \xef\xbf\xbd byte")},
    };
    for (const auto& c : cases) EXPECT_EQ(failedRunError(c.result, host), c.error) << c.name;
}

TEST(GitLabAPI, SuccessfulAnswers) {
    EXPECT_EQ(graphQLData(R"({"data":{"a":1}})"), JSONValue::object({{"a", 1}}));
    // An "errors" member that is no list of error objects counts as no errors.
    EXPECT_EQ(graphQLData(R"({"errors":"oops","data":{"a":1}})"), JSONValue::object({{"a", 1}}));
    EXPECT_EQ(graphQLData(R"({"errors":[1],"data":{"a":1}})"), JSONValue::object({{"a", 1}}));

    // Reported errors win even when data came along with them: the messages are joined with "; "
    // in list order and the data is dropped.
    EXPECT_EQ(
        caught([] { graphQLData(R"({"errors":[{"message":"boom"},{"message":"bang"}],"data":{"a":1}})"); }),
        ForgeError::commandFailed("boom; bang"));
    EXPECT_EQ(caught([] { graphQLData(R"({"data":null})"); }),
              ForgeError::decoding("the GraphQL response has no data"));
    EXPECT_EQ(caught([] { graphQLData(R"({})"); }), ForgeError::decoding("the GraphQL response has no data"));
    // The last two are valid JSON but not objects, and must fail as decoding errors just like
    // broken text. Only the kind of error is compared, not its wording.
    for (const char* unreadable : {"", "not json", "[1,2]", "null"}) {
        const ForgeError error = caught([&] { graphQLData(unreadable); });
        EXPECT_TRUE(std::holds_alternative<ForgeError::Decoding>(error.errorCase())) << unreadable;
    }
}

TEST(GitLabAPI, GraphQLSendsTheQueryAndVariablesInNameOrder) {
    auto runner = std::make_shared<FakeCommandRunner>();
    GitLabAPI api(glab, runner);
    runner->expect({glab,
                    {"api", "--hostname", "gitlab.example.com", "graphql", "-f", "query=query { x }", "-f",
                     "after=c1", "-f", "fullPath=grp/sub", "-f", "username=al=ice"},
                    std::nullopt},
                   FakeCommandRunner::success(R"({"data":{"x":1}})"));
    // Built out of order on purpose.
    GraphQLVariables variables;
    // A value may itself hold an equals sign and must arrive uncut, as username=al=ice.
    variables["username"] = "al=ice";
    variables["fullPath"] = "grp/sub";
    variables["after"] = "c1";
    EXPECT_EQ(api.graphQL("gitlab.example.com", "query { x }", variables, {}), JSONValue::object({{"x", 1}}));

    // Without variables nothing follows the query argument. The numeric username shows that
    // graphQL hands back the data member without checking its shape.
    runner->expect({glab, {"api", "--hostname", "h", "graphql", "-f", "query=q"}, std::nullopt},
                   FakeCommandRunner::success(R"({"data":{"currentUser":{"username":5}}})"));
    EXPECT_EQ(api.graphQL("h", "q", {}, {}), parseJSON(R"({"currentUser":{"username":5}})"));
}

TEST(GitLabAPI, RunnerErrorsPassThrough) {
    auto runner = std::make_shared<FakeCommandRunner>();
    GitLabAPI api(glab, runner);
    runner->expectFailure({glab, {"api", "--hostname", "h", "graphql", "-f", "query=q"}, std::nullopt},
                          std::make_exception_ptr(CommandRunnerError::launchFailed(glab, ENOENT)));
    EXPECT_THROW(api.graphQL("h", "q", {}, {}), CommandRunnerError);
    std::stop_source stopped;
    stopped.request_stop();
    // The stop is requested before the call and no answer is registered for it, so it has to end
    // in Cancelled without a result from glab.
    EXPECT_THROW(api.graphQL("h", "q", {}, stopped.get_token()), Cancelled);
}

}  // namespace
}  // namespace tarnwell::gitlab
