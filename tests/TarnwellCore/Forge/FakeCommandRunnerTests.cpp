#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "TarnwellCore/Forge/CommandRunnerError.h"
#include "TarnwellCore/Support/Error.h"
#include "tests/support/FakeCommandRunner.h"

namespace tarnwell {
namespace {

TEST(FakeCommandRunner, AnswersTheScriptInOrderAndRecordsCalls) {
    FakeCommandRunner runner;
    runner.expect({"/usr/bin/gh", {"api", "graphql"}, "query"}, FakeCommandRunner::success("{}"))
        .expectFailure({"/usr/bin/gh", {"pr"}, std::nullopt},
                       std::make_exception_ptr(CommandRunnerError::launchFailed("/usr/bin/gh", ENOENT)));
    EXPECT_EQ(runner.run("/usr/bin/gh", {"api", "graphql"}, "query", {}).stdout, "{}");
    EXPECT_THROW(runner.run("/usr/bin/gh", {"pr"}, std::nullopt, {}), CommandRunnerError);
    // The call that threw is recorded too.
    EXPECT_EQ(runner.calls().size(), 2u);
    EXPECT_EQ(runner.remainingExpectations(), 0u);
}

TEST(FakeCommandRunner, FailsTheTestOnAnUnexpectedCall) {
    // The macro captures the failure the fake reports and requires the given text in it, so the
    // expected failure doesn't fail this test.
    EXPECT_NONFATAL_FAILURE(
        {
            FakeCommandRunner runner;
            runner.expect({"/usr/bin/gh", {"api"}, "a"}, FakeCommandRunner::success(""));
            EXPECT_THROW(runner.run("/usr/bin/gh", {"api"}, "b", {}), FakeCommandRunner::UnexpectedCall);
        },
        "with stdin \"b\"");
    EXPECT_NONFATAL_FAILURE(
        {
            FakeCommandRunner runner;
            EXPECT_THROW(runner.run("/usr/bin/gh", {}, std::nullopt, {}), FakeCommandRunner::UnexpectedCall);
        },
        "no more expected");
    // The temporary runner dies at the end of the statement with its expectation unused, which is
    // when "never made" is reported.
    EXPECT_NONFATAL_FAILURE(
        {
            FakeCommandRunner().expect({"/usr/bin/glab", {}, std::nullopt}, FakeCommandRunner::success(""));
        },
        "never made");
}

TEST(FakeCommandRunner, StopRequestedBeforeTheCallIsCancelled) {
    FakeCommandRunner runner;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(runner.run("/usr/bin/gh", {}, std::nullopt, stop.get_token()), Cancelled);
    EXPECT_TRUE(runner.calls().empty());
}

}  // namespace
}  // namespace tarnwell
