/*
 * Checks how tool calls turn into app requests and how the app's answers, refusals and silences
 * turn into tool results. A test fills in an App, which the fake backend consults by app method
 * name, then sends one call at a time through Harness::call and inspects the reply. Since that
 * call waits for its reply, a test can change the App between calls. The server's record of the
 * session's watches is shared state across the calls on one harness, and the unwatch test depends
 * on their order.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "TarnwellCore/IPC/IPCError.h"
#include "TarnwellCore/JSON/JSONWriter.h"
#include "TarnwellCore/Support/Error.h"
#include "TarnwellMCP/Protocol/MCPServer.h"
#include "TarnwellMCP/Protocol/MCPServerError.h"
#include "tests/TarnwellMCP/MCPTestSupport.h"

namespace tarnwell::mcp {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::makeEvent;
using testing::makeWatch;
using testing::Output;
using testing::ServedInput;

// Both arguments are spliced in as raw JSON, so the id 1 is sent as a number and params can be of
// the wrong type on purpose.
std::string callLine(const std::string& id, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":)" + params + "}";
}

// The text and isError flag of a tool result reply.
std::pair<std::string, bool> toolText(const JSONValue& reply) {
    // Only for replies that carry a result; a protocol error has "error" instead and is compared
    // directly by the caller.
    const JSONValue& result = *reply["result"];
    const JSONValue& content = (*result["content"]->arrayValue())[0];
    EXPECT_EQ(*content["type"], JSONValue("text"));
    // The flag is written only when true, so its presence alone means failure. A member holding
    // false would fail the check below.
    const JSONValue* isError = result.find("isError");
    if (isError != nullptr) {
        EXPECT_EQ(*isError, JSONValue(true));
    }
    return {*content["text"]->stringValue(), isError != nullptr};
}

// An app whose answers the test sets per method; "watch" answers the watch named by `watches[url]`.
struct App {
    // These are consulted in a fixed order: a hanging method never answers, then an error beats a
    // result, and a method with no entry gets an empty object. Keys are app method names such as
    // "add", not tool names such as "add_pr".
    std::map<std::string, JSONValue> results;
    std::map<std::string, std::string> errors;
    std::set<std::string> hanging;

    // The answer captures this object and reads the maps at the time of the call, so later changes
    // take effect on a running harness. The App must outlive the harness built from it.
    FakeBackend::Answer answer() {
        return [this](const std::string& method, const JSONValue&, std::stop_token stop) -> JSONValue {
            if (hanging.contains(method)) {
                // The mutex and condition are local and nobody notifies them, so only the server's
                // stop request ends the wait.
                std::mutex mutex;
                std::condition_variable_any never;
                std::unique_lock lock(mutex);
                never.wait(lock, stop, [] { return false; });
                throw Cancelled();
            }
            if (auto error = errors.find(method); error != errors.end()) throw IPCError(-1, error->second);
            if (auto result = results.find(method); result != results.end()) return result->second;
            return JSONValue::Object{};
        };
    }
};

// The path is the helper's own location, from which the continuation command is built; without one
// the server adds nothing to a watch result. Channels are fixed as not enabled, which shows up as
// "not_enabled" in the result.
struct Harness {
    Harness(App& app, std::optional<std::string> path = "/opt/Tarnwell.app/Contents/MacOS/tarnwell-mcp",
            std::chrono::milliseconds callTimeout = 60s)
        : backend(std::make_shared<FakeBackend>(app.answer())),
          server(backend, output.writer(), std::move(path), ChannelSupport{ChannelSupport::Case::notEnabled},
                 callTimeout, 5s) {}

    // Sends one call and returns its reply, the one line it writes.
    JSONValue call(const std::string& params, const std::string& id = "1") {
        // The default id is the same for repeated calls, so the number of lines already written is
        // what tells this reply from earlier ones.
        const std::size_t before = output.count();
        input.sendLine(callLine(id, params));
        EXPECT_TRUE(output.waitForReply(parseJSON(id), before));
        // A call must add exactly one line; a second reply or a stray message would fail here.
        EXPECT_EQ(output.count(), before + 1);
        return output.json(before);
    }

    // The server is built from the two members before it and the input refers to the server, so
    // this order must stay.
    Output output;
    std::shared_ptr<FakeBackend> backend;
    MCPServer server;
    ServedInput input{server};
};

TEST(MCPServerToolCallTests, BadNamesAndArgumentsAreErrorsOrErrorResults) {
    App app;
    Harness harness(app);
    struct Case {
        std::string params;
        std::optional<std::string> rpcError;   // -32602 message
        std::optional<std::string> errorText;  // tool result with isError
    };
    // Just one of the two expectations is set in each case. A known tool with bad arguments gives
    // an error result the model can read, while an unknown tool or arguments that are not an
    // object give a JSON-RPC error. Missing and null arguments both count as empty, so they fail
    // on the missing url. A name that is absent or not a string is reported as empty, and names
    // are case-sensitive.
    const std::vector<Case> cases = {
        {R"({"name":"watch_pr"})", std::nullopt, "Missing required argument “url”."},
        {R"({"name":"watch_pr","arguments":null})", std::nullopt, "Missing required argument “url”."},
        {R"({"name":"watch_pr","arguments":{"url":5}})", std::nullopt, "Argument “url” must be a string."},
        {R"({"name":"watch_pr","arguments":[]})", "Tool arguments must be a JSON object.", std::nullopt},
        {R"({"name":7})", "Unknown tool: ", std::nullopt},
        {R"({})", "Unknown tool: ", std::nullopt},
        {R"({"name":"Watch_PR"})", "Unknown tool: Watch_PR", std::nullopt},
    };
    for (const auto& testCase : cases) {
        const JSONValue reply = harness.call(testCase.params);
        if (testCase.rpcError) {
            EXPECT_EQ(*reply["error"], JSONValue::object({{"code", -32602}, {"message", *testCase.rpcError}}))
                << testCase.params;
        } else {
            EXPECT_EQ(toolText(reply), std::make_pair(*testCase.errorText, true)) << testCase.params;
        }
    }
    // One harness served all the cases, so this proves that none of them reached the app.
    EXPECT_TRUE(harness.backend->requestsSnapshot().empty());
}

TEST(MCPServerToolCallTests, AppErrorsAndTimeOutsBecomeErrorResults) {
    App app;
    app.errors["add"] = "That pull request is already merged.";
    app.hanging = {"watch", "run_command", "events"};
    // The 50 ms limit makes the hanging methods time out quickly. It is shown in whole seconds,
    // hence 0:00:00 in the messages below.
    Harness harness(app, std::nullopt, 50ms);
    EXPECT_EQ(
        toolText(harness.call(R"({"name":"add_pr","arguments":{"url":"https://github.com/a/b/pull/1"}})")),
        std::make_pair(std::string("That pull request is already merged."), true));
    // The message quotes the app's method, "watch", rather than the tool's name. As the request
    // may have been carried out, it advises checking before a retry.
    EXPECT_EQ(
        toolText(harness.call(R"({"name":"watch_pr","arguments":{"url":"https://github.com/a/b/pull/1"}})")),
        std::make_pair(std::string("Tarnwell did not answer “watch” within 0:00:00, so it may or may not "
                                   "have taken effect. Call list_watches to check before trying again."),
                       true));
    // The tool to check with depends on the method: command_status here, list_watches for a watch.
    EXPECT_EQ(toolText(harness.call(R"({"name":"run_command","arguments":{"ref":"w_1","id":"dev"}})")).first,
              "Tarnwell did not answer “run_command” within 0:00:00, so it may or may not have taken effect. "
              "Call command_status to check before trying again.");
    // Built directly with 60 s, to show the minutes without waiting for them.
    EXPECT_EQ(MCPServerError::callTimedOut(IPCMethod::watch, 60s).message(),
              "Tarnwell did not answer “watch” within 0:01:00, so it may or may not have taken effect. Call "
              "list_watches to check before trying again.");
}

TEST(MCPServerToolCallTests, WatchResultCarriesTheContinuationCommandAndChannels) {
    App app;
    app.results["watch"] = encoding(makeWatch("w_3f9a"));
    // The 41 here comes back as "--after 41" in the continuation command, and the id w_3f9a as
    // "--watch w_3f9a".
    app.results["events"] = JSONValue::object({{"latest_seq", 41}, {"events", JSONValue::Array{}}});
    {
        Harness harness(app);
        auto [text, isError] = toolText(harness.call(R"({"name":"watch_pr","arguments":{"url":"x"}})"));
        EXPECT_FALSE(isError);
        const JSONValue result = parseJSON(text);
        EXPECT_EQ(
            *result["wait_for_events"],
            JSONValue("/opt/Tarnwell.app/Contents/MacOS/tarnwell-mcp wait-events --watch w_3f9a --after 41"));
        EXPECT_EQ(*result["channels"], JSONValue("not_enabled"));
        // Writing the parsed text again must give the same bytes, which pins the layout without
        // spelling it out.
        EXPECT_EQ(text, writeJSON(result, JSONStyle::toolResult));
        // The added members are sorted in among the app's own rather than appended: channels, id,
        // wait_for_events.
        EXPECT_LT(text.find("\"channels\""), text.find("\"id\""));
        EXPECT_LT(text.find("\"id\""), text.find("\"wait_for_events\""));
        // Found only if the slashes of the link are written plainly, not as \/.
        EXPECT_NE(text.find("https://github.com/team/api/pull/12"), std::string::npos);
        auto requests = harness.backend->requestsSnapshot();
        ASSERT_EQ(requests.size(), 2u);
        // The probe for the latest sequence number goes out before the watch, so the number does
        // not skip events that arrive while the watch is being set up.
        EXPECT_EQ(requests[0].first, "events");
        EXPECT_EQ(requests[0].second, parseJSON(R"({"after":0,"watch_ids":[]})"));
        EXPECT_EQ(requests[1].first, "watch");
        // A successful watch is also recorded for the session.
        EXPECT_EQ(harness.server.sessionWatches().size(), 1u);
    }
    {
        // Without its own path the helper makes no probe and adds nothing.
        Harness harness(app, std::nullopt);
        const JSONValue result =
            parseJSON(toolText(harness.call(R"({"name":"watch_pr","arguments":{"url":"x"}})")).first);
        // Equality with the app's own answer also shows that no channels member was added.
        EXPECT_EQ(result, encoding(makeWatch("w_3f9a")));
        EXPECT_EQ(harness.backend->count("events"), 0u);
    }
    {
        // A failed probe leaves the result as the app sent it.
        App failing = app;
        // Set on a copy, which keeps the watch and events results; the error wins over the result
        // for "events".
        failing.errors["events"] = "no";
        Harness harness(failing);
        const JSONValue result =
            parseJSON(toolText(harness.call(R"({"name":"watch_pr","arguments":{"url":"x"}})")).first);
        // The probe's failure does not fail the watch: the result still parses as JSON, with both
        // additions left out.
        EXPECT_EQ(result.find("wait_for_events"), nullptr);
        EXPECT_EQ(result.find("channels"), nullptr);
    }
}

// Two watches of one pull request: a reference by URL prefers the active ones, a watch id names exactly one.
TEST(MCPServerToolCallTests, UnwatchRemovesTheSessionWatchesItNames) {
    App app;
    Harness harness(app, std::nullopt);
    // The fake answers by method alone, so the url "x" is only a filler and the watch recorded is
    // the one set just before the call.
    auto watchAs = [&](const Watch& watch) {
        app.results["watch"] = encoding(watch);
        harness.call(R"({"name":"watch_pr","arguments":{"url":"x"}})");
    };
    auto ids = [&] {
        std::vector<std::string> result;
        for (const auto& [id, watch] : harness.server.sessionWatches()) result.push_back(id);
        return result;
    };
    // The letter case differs from the team/api in the watches' own link, so matching by URL has
    // to ignore case.
    const std::string url = "https://github.com/Team/API/pull/12";

    // The first two watches are of one pull request, one active and one merged; the third is of
    // number 13 and must survive an unwatch by this URL.
    watchAs(makeWatch("w_a"));
    watchAs(makeWatch("w_b", testing::githubKey(), WatchState::merged));
    watchAs(makeWatch("w_c", testing::githubKey(13)));
    // The spaces around the URL must be ignored. Only w_a goes, because an active match shields
    // the merged w_b.
    harness.call(R"({"name":"unwatch_pr","arguments":{"ref":" )" + url + R"( "}})");
    EXPECT_EQ(ids(), (std::vector<std::string>{"w_b", "w_c"}));
    // With no active match left, the same URL now reaches the merged w_b.
    harness.call(R"({"name":"unwatch_pr","arguments":{"ref":")" + url + R"("}})");
    EXPECT_EQ(ids(), (std::vector<std::string>{"w_c"}));
    harness.call(R"({"name":"unwatch_pr","arguments":{"ref":"w_c"}})");
    EXPECT_TRUE(ids().empty());

    // Both inactive: both go.
    watchAs(makeWatch("w_d", testing::githubKey(), WatchState::closed));
    // Neither of the two is active, so there is nothing to prefer and one call removes both.
    watchAs(makeWatch("w_e", testing::githubKey(), WatchState::merged));
    harness.call(R"({"name":"unwatch_pr","arguments":{"ref":")" + url + R"("}})");
    EXPECT_TRUE(ids().empty());

    // A refused unwatch changes nothing.
    watchAs(makeWatch("w_f"));
    app.errors["unwatch"] = "No watch";
    // The app's refusal has to be known before the session's record is touched; otherwise w_f
    // would be forgotten while the app still watches it.
    harness.call(R"({"name":"unwatch_pr","arguments":{"ref":"w_f"}})");
    EXPECT_EQ(ids(), std::vector<std::string>{"w_f"});
}

TEST(MCPServerToolCallTests, ToolResultHelpers) {
    EXPECT_EQ(toolResult("t", false), parseJSON(R"({"content":[{"type":"text","text":"t"}]})"));
    EXPECT_EQ(toolResult("t", true), parseJSON(R"({"content":[{"type":"text","text":"t"}],"isError":true})"));
    // Keys are sorted whatever order they came in, the indent is two spaces, a space stands on
    // both sides of the colon, and the slash is not escaped.
    EXPECT_EQ(toolResultText(parseJSON(R"({"b":"x/y","a":1})")), "{\n  \"a\" : 1,\n  \"b\" : \"x/y\"\n}");
}

}  // namespace
}  // namespace tarnwell::mcp
