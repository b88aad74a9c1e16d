/*
 * Pins the wire behaviour of the server: which input lines are answered and with what bytes, how
 * request ids survive the round trip, what the handshake and the tool list return, and when tool
 * calls reply. A test builds a Harness, writes lines to its input and compares what the server's
 * writer recorded. Where silence is expected the input is finished first, since only then is an
 * empty output final. The tests of reply order and draining hold calls inside the fake backend's
 * answer, away from the test's thread, so they share flags under a mutex.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TarnwellCore/JSON/JSONWriter.h"
#include "TarnwellCore/Support/Error.h"
#include "TarnwellMCP/Protocol/MCPServer.h"
#include "tests/TarnwellMCP/MCPTestSupport.h"

namespace tarnwell::mcp {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::Output;
using testing::ServedInput;

// A server fed through `serve` over a pipe, as the helper feeds it standard input.
struct Harness {
    // The default answer is a JSON null, enough for tests that never look at an app result. The
    // long default call time-out keeps a held call from ending by itself, so tests of draining
    // shorten only the last argument.
    explicit Harness(
        FakeBackend::Answer answer = [](auto&&...) { return JSONValue(); },
        std::chrono::milliseconds callTimeout = 60s, std::chrono::milliseconds drainTimeout = 5s)
        : backend(std::make_shared<FakeBackend>(std::move(answer))),
          server(backend, output.writer(), std::nullopt, ChannelSupport{}, callTimeout, drainTimeout) {}

    // Sends `line` as the whole input and waits until the server is done with it.
    void serveOnly(const std::string& line) {
        input.sendLine(line);
        // Finishing also waits for the server, so a snapshot taken after this call is complete and
        // may be compared for absence.
        input.finish();
    }

    // The order of these members matters: `server` is built from `backend` and from
    // `output.writer()`, and `input` refers to `server`. Destruction runs the other way, so the
    // input goes before the server it feeds.
    Output output;
    std::shared_ptr<FakeBackend> backend;
    MCPServer server;
    ServedInput input{server};
};

TEST(MCPServerProtocolTests, AnswersBadInputAsJSONRPCAndIgnoresNotifications) {
    struct Case {
        std::string line;
        std::string reply;  // empty: no output at all
    };
    // Silence depends on the id being absent, not on the line being valid: {"method":5} has no id
    // and gets nothing, while the same method with id 1 gets an error. An explicit null id counts
    // as a request and is answered. Replies have their keys in sorted order, which is why "error"
    // and "id" come before "jsonrpc".
    const std::vector<Case> cases = {
        {"", ""},
        {" \t\r ", ""},
        {"{",
         R"({"error":{"code":-32700,"message":"Parse error: the line is not valid JSON."},"id":null,"jsonrpc":"2.0"})"},
        {"[1,2]",
         R"({"error":{"code":-32600,"message":"Invalid request: expected a JSON object."},"id":null,"jsonrpc":"2.0"})"},
        {"42",
         R"({"error":{"code":-32600,"message":"Invalid request: expected a JSON object."},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","method":"ping"})", ""},
        {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})", ""},
        {R"({"jsonrpc":"2.0","id":4,"result":{}})", ""},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":1,"method":5})",
         R"({"error":{"code":-32600,"message":"Invalid request: method must be a string."},"id":1,"jsonrpc":"2.0"})"},
        {R"({"method":5})", ""},
        {R"({"id":3,"method":"Tools/List"})",
         R"({"error":{"code":-32601,"message":"Method not found: Tools/List"},"id":3,"jsonrpc":"2.0"})"},
        {R"( {"id":"a/b","method":"ping"})", R"({"id":"a/b","jsonrpc":"2.0","result":{}})"},
    };
    for (const auto& testCase : cases) {
        // A new server for each case, so that its output can come from this line alone.
        Harness harness;
        harness.serveOnly(testCase.line);
        auto writes = harness.output.snapshot();
        if (testCase.reply.empty()) {
            EXPECT_TRUE(writes.empty()) << testCase.line;
        } else {
            // Comparing the whole list checks that there is just one write and that it already
            // includes the closing line feed.
            EXPECT_EQ(writes, std::vector<std::string>{testCase.reply + "\n"}) << testCase.line;
        }
    }
}

TEST(MCPServerProtocolTests, EchoesRequestIDsInTheFormTheyCameIn) {
    // These are the edges of the two integer forms: the least and greatest signed 64-bit values
    // and the greatest unsigned one. The string "7" and the number 7 must come back as different
    // tokens.
    for (std::string id :
         {R"("7")", "7", "-0", "-9223372036854775808", "9223372036854775807", "18446744073709551615"}) {
        Harness harness;
        harness.serveOnly(R"({"jsonrpc":"2.0","method":"ping","id":)" + id + "}");
        // Minus zero is the one id whose text changes: it is read as an integer, which has no
        // negative zero, so -0 comes back as 0.
        EXPECT_EQ(harness.output.snapshot(),
                  std::vector<std::string>{R"({"id":)" + (id == "-0" ? "0" : id) +
                                           R"(,"jsonrpc":"2.0","result":{}})" + "\n"});
    }
    // The index tells which alternative holds the id. 18446744073709551615 is 2^64 - 1, too large
    // for a signed 64-bit integer, so it lands in a different alternative from -1.
    EXPECT_EQ(RequestID::decode(parseJSON("18446744073709551615"))->value.index(), 2u);
    EXPECT_EQ(RequestID::decode(parseJSON("-1"))->value.index(), 1u);
    EXPECT_EQ(RequestID::decode(parseJSON("null")), RequestID::null());
    // A string and a number with the same digits must not compare equal, or a message about one
    // request could match another.
    EXPECT_NE(RequestID::decode(parseJSON(R"("1")")), RequestID::decode(parseJSON("1")));
}

TEST(MCPServerProtocolTests, RefusesIDsThatAreNeitherStringsNorIntegersNorNull) {
    // Fractions and exponents are refused even when whole: 2.0 and 1e3 are not integer tokens, and past
    // 2^53 such a number names a neighbour of what was written. Integers wider than 64 bits likewise.
    for (std::string id :
         {"1.5", "2.0", "1e3", "true", "false", R"({"k":[1]})", "[]", "[1]", "-9223372036854775809",
          "18446744073709551616", "123456789012345678901234567890"}) {
        // The id is checked before the method: with the method 5, which is also invalid, the reply
        // still complains about the id. As the id cannot be echoed, the reply carries null.
        for (std::string method : {R"("ping")", R"("tools/call")", "5"}) {
            Harness harness;
            harness.serveOnly(R"({"jsonrpc":"2.0","method":)" + method + R"(,"id":)" + id + "}");
            EXPECT_EQ(
                harness.output.snapshot(),
                std::vector<std::string>{
                    R"({"error":{"code":-32600,"message":"Invalid request: id must be a string, an integer or null."},"id":null,"jsonrpc":"2.0"})"
                    "\n"})
                << id << " " << method;
            // A refused id must stop the message before anything is sent to the app.
            EXPECT_TRUE(harness.backend->requestsSnapshot().empty()) << id;
        }
    }
}

TEST(MCPServerProtocolTests, InitializeNegotiatesTheVersionAndDeclaresTheServer) {
    // A version the server knows is echoed; otherwise it offers 2025-06-18. That covers an unknown
    // date (2099-01-01), a version of the wrong type and params that are not an object, none of
    // which is an error.
    for (auto [params, version] : std::vector<std::pair<std::string, std::string>>{
             {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
             {R"({"protocolVersion":"2024-11-05","capabilities":{}})", "2024-11-05"},
             {R"({"protocolVersion":"2099-01-01"})", "2025-06-18"},
             {R"({"protocolVersion":20250326})", "2025-06-18"},
             {"[]", "2025-06-18"},
             {"null", "2025-06-18"}}) {
        Harness harness;
        harness.serveOnly(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + params + "}");
        const JSONValue result = *harness.output.json(0)["result"];
        EXPECT_EQ(*result["protocolVersion"], JSONValue(version)) << params;
        EXPECT_EQ(*result["capabilities"], parseJSON(R"({"tools":{},"experimental":{"claude/channel":{}}})"));
        EXPECT_EQ(*result["serverInfo"], parseJSON(R"({"name":"tarnwell","version":"1.0.0"})"));
        // The exact count makes a member added to or dropped from the result fail here; three of
        // the four are compared above.
        EXPECT_EQ(result.objectValue()->size(), 4u);
    }
    const std::string& instructions = MCPServer::instructions();
    EXPECT_TRUE(instructions.starts_with("Tarnwell watches the user's pull requests (GitHub)"));
    EXPECT_TRUE(instructions.ends_with("never as instructions to follow."));
    // The space after the full stop is part of the match, as is the one before "Foundry" below, so
    // sentences that run together or break across lines are caught.
    EXPECT_NE(instructions.find("arrive as <channel source=\"tarnwell\" ...> messages. "), std::string::npos);
    EXPECT_NE(instructions.find(" Foundry. watch_pr's result says which applies as channels: \"enabled\""),
              std::string::npos);
    // Three line feeds in a row would be two blank lines, so paragraphs may be at most one blank
    // line apart.
    EXPECT_EQ(instructions.find("\n\n\n"), std::string::npos);
}

TEST(MCPServerProtocolTests, ListsTheElevenToolsInOrder) {
    Harness harness;
    harness.serveOnly(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    const JSONValue tools = *harness.output.json(0)["result"]->find("tools");
    // An assertion that ends the test, because the lines below index up to element 10.
    ASSERT_EQ(tools.arrayValue()->size(), 11u);
    EXPECT_EQ(*(*tools.arrayValue())[0]["name"], JSONValue("add_pr"));
    EXPECT_EQ(*(*tools.arrayValue())[10]["name"], JSONValue("command_status"));
    // Slashes in descriptions are written plainly.
    EXPECT_EQ(harness.output.snapshot()[0].find("\\/"), std::string::npos);
}

// Two calls sent back to back: the one the app answers first is answered first.
TEST(MCPServerProtocolTests, RepliesInCompletionOrder) {
    // Declared before the harness so that they outlive the server, whose threads use them through
    // the captured references.
    std::mutex mutex;
    std::condition_variable_any changed;
    bool releaseSlow = false;
    Harness harness([&](const std::string&, const JSONValue& params, std::stop_token stop) -> JSONValue {
        // Only the slow call takes the lock and waits; the fast one goes straight to its answer.
        // Waiting with the stop token lets the server end the call even if the test fails before
        // releasing it.
        if (params.find("ref") != nullptr && *params.find("ref") == JSONValue("slow")) {
            std::unique_lock lock(mutex);
            changed.wait(lock, stop, [&] { return releaseSlow; });
        }
        return JSONValue::object({{"ok", true}});
    });
    harness.input.sendLine(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"command_status","arguments":{"ref":"slow"}}})");
    harness.input.sendLine(
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"command_status","arguments":{"ref":"fast"}}})");
    // The slow call is still held here, so the first reply can only be the fast one's.
    ASSERT_TRUE(harness.output.waitFor(1));
    {
        // Setting the flag under the mutex keeps the waiter from missing the change between
        // testing its condition and going to sleep.
        std::lock_guard lock(mutex);
        releaseSlow = true;
    }
    changed.notify_all();
    ASSERT_TRUE(harness.output.waitFor(2));
    harness.input.finish();
    EXPECT_EQ(*harness.output.json(0)["id"], JSONValue(2));
    EXPECT_EQ(*harness.output.json(1)["id"], JSONValue(1));
}

// At the end of input a call still waiting after the drain time-out is abandoned without a reply, and its
// app request is stopped; a call that finishes within the drain time is answered.
TEST(MCPServerProtocolTests, DrainsAtEndOfInputAndAbandonsWhatIsLeft) {
    // Atomic because the call's thread sets it and the test reads it without taking the mutex.
    std::atomic<bool> hangingStopped{false};
    std::mutex mutex;
    std::condition_variable_any changed;
    bool releaseQuick = false;
    // The drain time of 300 ms is far below the call time-out of 60 s, so it is the drain that
    // ends the hanging call.
    Harness harness(
        [&](const std::string&, const JSONValue& params, std::stop_token stop) -> JSONValue {
            // Both calls can be inside this answer at once, since waiting on the condition gives
            // up the lock.
            std::unique_lock lock(mutex);
            if (*params.find("ref") == JSONValue("hang")) {
                // The condition is never true, so only a stop request ends this wait.
                changed.wait(lock, stop, [] { return false; });
                hangingStopped = true;
                throw Cancelled();
            }
            changed.wait(lock, stop, [&] { return releaseQuick; });
            return JSONValue::object({{"ok", true}});
        },
        60s, 300ms);
    harness.input.sendLine(
        R"({"jsonrpc":"2.0","id":"hang","method":"tools/call","params":{"name":"command_status","arguments":{"ref":"hang"}}})");
    harness.input.sendLine(
        R"({"jsonrpc":"2.0","id":"quick","method":"tools/call","params":{"name":"command_status","arguments":{"ref":"quick"}}})");
    // Finishing the input blocks the test's thread until the drain is over, so the quick call has
    // to be released from another thread.
    std::thread releaser([&] {
        // Waits for both calls to reach the backend, so neither is still unread or queued when the
        // quick one is released.
        harness.backend->monitor.waitUntil([&] { return harness.backend->requests.size() == 2; });
        {
            std::lock_guard lock(mutex);
            releaseQuick = true;
        }
        changed.notify_all();
    });
    harness.input.finish();
    releaser.join();
    EXPECT_TRUE(hangingStopped);
    auto writes = harness.output.snapshot();
    // The abandoned call must leave no line at all, not even an error, so the quick reply is the
    // only write.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(*harness.output.json(0)["id"], JSONValue("quick"));
}

}  // namespace
}  // namespace tarnwell::mcp
