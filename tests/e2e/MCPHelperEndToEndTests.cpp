/*
 * Runs the built helper as a child process against a real headless host and compares what it
 * writes, line by line, with what an agent should see. Most tests speak JSON-RPC over the helper's
 * standard input and output; the wait-events tests start it with arguments and read its output,
 * errors and exit code. Several tests restart the host over the same data directory while the
 * helper lives on, so the old host must be gone before the store is edited or a new one starts. To
 * show that nothing was written, a test sends a ping and expects its reply as the very next line,
 * or reads the output to its end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TarnwellCore/JSON/JSONFileStore.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/JSON/JSONWriter.h"
#include "TarnwellCore/Watch/WatchStoreState.h"
#include "tests/TarnwellCore/Forge/GitHubFixtures.h"
#include "tests/e2e/HeadlessHost.h"
#include "tests/support/ForgeDouble.h"
#include "tests/e2e/SeededWatches.h"
#include "tests/support/BuiltPrograms.h"
#include "tests/support/ChildProcess.h"

// tarnwell-mcp as an agent host starts it, against the headless host's socket.
namespace tarnwell::e2e {
namespace {

namespace fs = std::filesystem;
using tarnwell::testing::helperExecutable;
using tarnwell::testing::ChildProcess;

// An event the app found while nobody was connected: appended to the stopped app's store, undelivered.
void appendEvent(const std::string& dataHome, const Watch& watch) {
    // The host must be stopped, because the whole state is loaded, changed and written back. The
    // event takes the seq after the last one and lastSeq moves with it: a store at 1 gets event 2
    // and ends at 2. If lastSeq stayed behind, the next event could get the same seq.
    WatchStoreState state = watchStore(dataHome).load().value();
    state.events.push_back(seededEvent(state.lastSeq + 1, watch));
    state.lastSeq += 1;
    seed(dataHome, state);
}

// What the forge double answers: acme/widgets#1 on localhost, viewed by octocat.
JSONValue forgeWithOnePullRequest() {
    using namespace githubfixtures;
    // PR_1 is the key in both objects, so the pull request and its activity belong together.
    return JSONValue::object(
        {{"viewer", "octocat"},
         {"nodes", JSONValue::object({{"PR_1", JSONValue(prNode("PR_1", 1, "acme/widgets", "localhost"))}})},
         {"activity", JSONValue::object({{"PR_1", JSONValue(activityNode("PR_1"))}})}});
}

// The socket path is fixed when the helper starts. A helper that is to survive a host restart
// therefore needs the new host to listen on the same path.
std::map<std::string, std::string> helperEnvironment(const HeadlessHost& host) {
    return {{"TARNWELL_MCP_SOCKET", host.socketPath()},
            {"TARNWELL_MCP_NO_LAUNCH", "1"},
            {"TARNWELL_MCP_CONNECT_TIMEOUT", "30"}};
}

// If the output has ended, the failure is recorded without stopping the test and a default value
// is returned. Callers that look up members need a real message, so this is for places where a
// line is due.
JSONValue nextMessage(ChildProcess& helper) {
    auto line = helper.readLine();
    EXPECT_TRUE(line.has_value());
    return line ? parseJSON(*line) : JSONValue();
}

// The arguments are inserted as raw JSON, which lets a test pass "[]" or values of the wrong type.
// For example, 4, "nope" and "{}" give an id of 4 and params of {"name":"nope","arguments":{}}.
// The name is not escaped.
std::string callLine(int id, const std::string& name, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
           name + R"(","arguments":)" + arguments + "}}";
}

TEST(MCPHelperEndToEndTest, ServesTheProtocolAndForwardsToolCalls) {
    TemporaryDirectory home;
    seed(home.path(), WatchStoreState{{seededWatch("w_1", 1)}, {}, 0, {}});
    HeadlessHost host({"--data-home", home.path()}, {});
    ChildProcess helper({helperExecutable()}, helperEnvironment(host));

    helper.writeLine(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})");
    // A notification has no id and gets no reply. If the helper answered it, that answer would be
    // read below in place of the tool list.
    helper.writeLine(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    const JSONValue initialized = nextMessage(helper);
    EXPECT_EQ(*initialized["id"], JSONValue(1));
    EXPECT_EQ(*initialized["result"]->find("protocolVersion"), JSONValue("2025-03-26"));

    // The id is a string here, while the first request used a number; JSON-RPC allows both.
    helper.writeLine(R"({"jsonrpc":"2.0","id":"list","method":"tools/list"})");
    const JSONValue tools = *nextMessage(helper)["result"]->find("tools");
    // Adding or removing a tool means changing this count.
    ASSERT_EQ(tools.arrayValue()->size(), 11u);
    for (const auto& tool : *tools.arrayValue()) {
        const JSONValue& schema = *tool["inputSchema"];
        EXPECT_EQ(*schema["type"], JSONValue("object"));
        // Each argument that a schema requires must also be described among its properties,
        // otherwise a client would be asked for an argument it knows nothing about.
        for (const auto& required : *schema["required"]->arrayValue()) {
            EXPECT_NE(schema["properties"]->find(*required.stringValue()), nullptr);
        }
    }

    // With a code, the reply must be a JSON-RPC error. Without one, the call itself is valid and
    // the failure comes back as a tool result with isError set, which is the form the agent's
    // model gets to read.
    struct Case {
        std::string line;
        std::optional<std::int64_t> code;
        std::string text;
    };
    // The first two cases show the border: an empty object lacks an argument and gives a tool
    // result, while an array is no valid arguments value at all and gives a protocol error.
    const std::vector<Case> cases = {
        {callLine(2, "watch_pr", "{}"), std::nullopt, "Missing required argument “url”."},
        {callLine(3, "watch_pr", "[]"), -32602, "Tool arguments must be a JSON object."},
        {callLine(4, "nope", "{}"), -32602, "Unknown tool: nope"},
        {callLine(5, "set_auto_merge", R"({"ref":"w_1","enabled":"yes"})"), std::nullopt,
         "Argument “enabled” must be a boolean."},
        {callLine(6, "unwatch_pr", R"({"ref":"w_x"})"), std::nullopt, "No watch matches “w_x”."},
        {callLine(8, "get_events", R"({"watch_id":"w_x"})"), std::nullopt, "No watch matches “w_x”."},
        {callLine(9, "get_events", R"({"after":-1})"), std::nullopt, "Argument “after” must be 0 or more."},
        // A NUL is shown, not where the text ends; a working directory holding one is refused.
        {callLine(10, "unwatch_pr", R"({"ref":"w_\u0000x"})"), std::nullopt, "No watch matches “w_\\0x”."},
        {callLine(
             11, "set_commands",
             R"({"ref":"w_1","commands":[{"id":"dev","label":"Dev","run":"make","workingDirectory":"/tmp\u0000/x"}]})"),
         std::nullopt, "Command “dev” has working directory “/tmp\\0/x”, which contains a NUL character."},
    };
    for (const auto& testCase : cases) {
        helper.writeLine(testCase.line);
        // One reply is read for each request, so an extra line from one case would shift the
        // replies of those that follow.
        const JSONValue reply = nextMessage(helper);
        if (testCase.code) {
            // The whole object is compared, so an additional member in the error fails the case
            // too.
            EXPECT_EQ(*reply["error"],
                      JSONValue::object({{"code", *testCase.code}, {"message", testCase.text}}));
        } else {
            EXPECT_EQ(*reply["result"],
                      JSONValue::object({{"content", JSONValue::array({JSONValue::object(
                                                         {{"type", "text"}, {"text", testCase.text}})})},
                                         {"isError", true}}))
                << testCase.line;
        }
    }

    helper.writeLine(callLine(7, "list_watches", "{}"));
    const JSONValue listed = nextMessage(helper);
    const std::string text =
        *(*listed["result"]->find("content")->arrayValue())[0].find("text")->stringValue();
    // The tool's text is itself JSON, printed with a space on both sides of the colon, and the
    // search depends on that layout.
    EXPECT_NE(text.find("\"id\" : \"w_1\""), std::string::npos);
    EXPECT_NE(text.find("https://localhost/acme/widgets/pull/1"), std::string::npos);
    // The command with the NUL in its working directory was refused above, so no part of it may
    // have been stored with the watch.
    EXPECT_EQ(text.find("\"dev\""), std::string::npos);

    // End of input is how a client ends the session. The helper must then exit with 0, and no line
    // may be left over from the calls before.
    helper.closeInput();
    EXPECT_EQ(helper.readRestOfOutput(), "");
    EXPECT_EQ(helper.wait(), 0);
}

// The helper echoes an id exactly as the client wrote it, or refuses it: a rounded or reinterpreted id
// would answer a request the client never sent.
TEST(MCPHelperEndToEndTest, EchoesIntegerIDsExactlyAndRefusesOtherIDs) {
    TemporaryDirectory home;
    HeadlessHost host({"--data-home", home.path()}, {});
    ChildProcess helper({helperExecutable()}, helperEnvironment(host));

    // The reply has a null id, because the id that was sent is not one the helper can echo. The
    // text is compared character by character, so the order of the keys matters.
    const std::string refused =
        R"({"error":{"code":-32600,"message":"Invalid request: id must be a string, an integer or null."},"id":null,"jsonrpc":"2.0"})";
    struct Case {
        std::string id;
        std::string reply;
    };
    // The accepted numbers reach from the lowest signed 64-bit integer to the highest unsigned
    // one. One below the lowest is refused, and so is 3.0, although its value is whole. The same
    // kind of text passes as a string: "1e400" is echoed with its quotes.
    const std::vector<Case> cases = {
        {"9223372036854775807", R"({"id":9223372036854775807,"jsonrpc":"2.0","result":{}})"},
        {"18446744073709551615", R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})"},
        {"-9223372036854775808", R"({"id":-9223372036854775808,"jsonrpc":"2.0","result":{}})"},
        {R"("1e400")", R"({"id":"1e400","jsonrpc":"2.0","result":{}})"},
        {"123456789012345678901234567890", refused},
        {"-9223372036854775809", refused},
        {"1.5", refused},
        {"3.0", refused},
        {"true", refused},
        {"[1]", refused},
        {R"({"n":1})", refused},
    };
    for (const auto& testCase : cases) {
        helper.writeLine(R"({"jsonrpc":"2.0","method":"ping","id":)" + testCase.id + "}");
        // Compares the raw line and not parsed JSON, since parsing both sides could round two
        // different numbers to the same value and hide a wrong id.
        EXPECT_EQ(helper.readLine(), testCase.reply) << testCase.id;
    }
    // A refused id is no request: a tool call under it never reaches the app.
    helper.writeLine(R"({"jsonrpc":"2.0","id":7.5,"method":"tools/call","params":{"name":"list_watches"}})");
    EXPECT_EQ(helper.readLine(), refused);

    helper.closeInput();
    EXPECT_EQ(helper.readRestOfOutput(), "");
    EXPECT_EQ(helper.wait(), 0);
}

// A watch's backlog reaches the agent as channel notifications after watch_pr's reply; after the app
// restarts the helper subscribes again, so a resend reaches it once and nothing is written twice.
TEST(MCPHelperEndToEndTest, NotifiesWatchEventsAndResubscribesAfterARestart) {
    if (!ForgeDouble::canListen()) GTEST_SKIP() << "needs root or a network namespace to listen on port 443";
    ForgeDouble forge(forgeWithOnePullRequest());
    TemporaryDirectory home;
    const Watch watch = seededWatch("w_1", 1);
    // Both events are undelivered, so both are due when the helper watches the pull request. Event
    // 1 has the default kind, which shows up as a conflict below, and event 2 is a merge.
    seed(home.path(),
         WatchStoreState{
             {watch}, {seededEvent(1, watch), seededEvent(2, watch, std::nullopt, WatchEventKind::Merged{})}, 2, {}});
    // Held by pointer so that the host can be stopped and replaced while the helper keeps running.
    auto host = std::make_unique<HeadlessHost>(
        std::vector<std::string>{"--data-home", home.path(), "--gh", "/usr/bin/gh"},
        std::map<std::string, std::string>{});
    // Copied now, because the host it comes from is destroyed before the path is compared.
    const std::string socketPath = host->socketPath();
    ChildProcess helper({helperExecutable()}, helperEnvironment(*host));

    helper.writeLine(callLine(1, "watch_pr", R"({"url":"https://localhost/acme/widgets/pull/1"})"));
    // The host puts replayed events on the socket ahead of its response, yet the agent must see
    // the reply first. The helper therefore has to hold the notifications back until the reply is
    // written.
    const JSONValue reply = nextMessage(helper);
    ASSERT_EQ(*reply["id"], JSONValue(1));
    const std::string text =
        *(*reply["result"]->find("content")->arrayValue())[0].find("text")->stringValue();
    // The text of a tool result holds a JSON document of its own, so it is parsed a second time.
    const JSONValue result = parseJSON(text);
    EXPECT_EQ(*result["id"], JSONValue("w_1"));
    // The command continues after seq 2, the last of the two events, so an agent that uses it does
    // not wait for events that come as notifications anyway.
    EXPECT_EQ(*result["wait_for_events"],
              JSONValue("TARNWELL_MCP_SOCKET=" + socketPath + " " + helperExecutable() +
                        " wait-events --watch w_1 --after 2"));
    EXPECT_EQ(*result["channels"], JSONValue("unknown"));

    const JSONValue first = nextMessage(helper);
    EXPECT_EQ(first, parseJSON(R"({"jsonrpc":"2.0","method":"notifications/claude/channel","params":{
        "content":"acme/widgets#1 has merge conflicts with its base branch. Merge or rebase onto the base branch to resolve them",
        "meta":{"watch_id":"w_1","pr_url":"https://localhost/acme/widgets/pull/1","seq":"1","event":"conflicts"}}})"));
    const JSONValue second = nextMessage(helper);
    EXPECT_EQ(*second["params"]->find("content"), JSONValue("acme/widgets#1 was merged"));

    // The app restarts over the same data directory.
    host.reset();
    // The reset above has to come first: make_unique runs before the assignment, so without it the
    // new host would start while the old one still used the same data directory.
    host = std::make_unique<HeadlessHost>(
        std::vector<std::string>{"--data-home", home.path(), "--gh", "/usr/bin/gh"},
        std::map<std::string, std::string>{});
    // The helper still has the path it was started with and could not find a host that listens
    // elsewhere.
    ASSERT_EQ(host->socketPath(), socketPath);
    // A connection of its own that asks for the re-send but does not subscribe, so the event goes
    // to the helper.
    SocketLines user(socketPath);
    // The resend waits for the next subscriber when the helper has not subscribed again yet.
    user.call(1, "resend", JSONValue::object({{"seqs", JSONValue::array({1})}}));
    const JSONValue resent = nextMessage(helper);
    EXPECT_EQ(*resent["params"]->find("meta")->find("seq"), JSONValue("1"));
    // The meta values are strings, here "true" and not a boolean. This mark tells the agent a
    // re-send from the first delivery of event 1.
    EXPECT_EQ(*resent["params"]->find("meta")->find("resent"), JSONValue("true"));

    // Nothing else was written: the next line is the reply to a ping.
    helper.writeLine(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
    EXPECT_EQ(*nextMessage(helper)["id"], JSONValue("p"));
    helper.closeInput();
    EXPECT_EQ(helper.wait(), 0);
}

// End of input while a call waits for a slow forge tool: the helper drains, writes no reply and exits 0.
TEST(MCPHelperEndToEndTest, EndOfInputDuringASlowCall) {
    TemporaryDirectory home;
    const SlowGlab glab(home.path());
    HeadlessHost host({"--data-home", home.path(), "--glab", glab.path()}, {});
    ChildProcess helper({helperExecutable()}, helperEnvironment(host));

    helper.writeLine(
        callLine(1, "add_pr", R"({"url":"https://gitlab.com/acme/widgets/-/merge_requests/7"})"));
    // The call must have reached the tool before the input is closed, otherwise the test would
    // cover a helper that ends while idle.
    ASSERT_TRUE(glab.awaitStart());
    helper.closeInput();
    EXPECT_EQ(helper.readRestOfOutput(), "");
    EXPECT_EQ(helper.wait(), 0);
}

// The client cancels a call that waits for a slow forge tool: the helper stops waiting and never answers it,
// not even when the app answers later, and goes on serving the session.
TEST(MCPHelperEndToEndTest, ACancelledCallIsNeverAnswered) {
    TemporaryDirectory home;
    seed(home.path(), WatchStoreState{{seededWatch("w_1", 1)}, {}, 0, {}});
    // A held tool stays open until release() is called, so the test decides when the app's late
    // answer comes.
    const SlowGlab glab(home.path(), SlowGlab::Ending::held);
    HeadlessHost host({"--data-home", home.path(), "--glab", glab.path()}, {});
    ChildProcess helper({helperExecutable()}, helperEnvironment(host));

    helper.writeLine(
        callLine(1, "add_pr", R"({"url":"https://gitlab.com/acme/widgets/-/merge_requests/7"})"));
    ASSERT_TRUE(glab.awaitStart());
    // The requestId is that of the add_pr call. The cancellation is a notification and so gets no
    // reply of its own.
    helper.writeLine(
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"reason":"stop"}})");
    helper.writeLine(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
    // Had the helper answered call 1 on cancelling it, that line would come before the ping's
    // reply.
    EXPECT_EQ(*nextMessage(helper)["id"], JSONValue("p"));

    // The app now fails the add; that late answer goes nowhere.
    glab.release();
    // A further call after the release gives a late reply to call 1 the chance to appear, either
    // in place of reply 2 or in the rest of the output.
    helper.writeLine(callLine(2, "list_watches", "{}"));
    EXPECT_EQ(*nextMessage(helper)["id"], JSONValue(2));
    helper.closeInput();
    EXPECT_EQ(helper.readRestOfOutput(), "");
    EXPECT_EQ(helper.wait(), 0);
}

// Switching auto-merge on through the real gh: gh merges a pull request that can merge now instead of
// queueing it, and the answer says merged with auto-merge off; a blocked one gets auto-merge and stays open.
TEST(MCPHelperEndToEndTest, SetAutoMergeTellsWhenTheForgeMergedAtOnce) {
    if (!ForgeDouble::canListen()) GTEST_SKIP() << "needs root or a network namespace to listen on port 443";
    using namespace githubfixtures;
    // The two pull requests differ in their number and in the merge state: the second is
    // overwritten with BLOCKED, while the first keeps the state of the fixture. Both are set to
    // OPEN, since the outcome is about open pull requests.
    auto clean = prNode("PR_1", 1, "acme/widgets", "localhost");
    clean["state"] = "OPEN";
    auto blocked = prNode("PR_2", 2, "acme/widgets", "localhost");
    blocked["state"] = "OPEN";
    blocked["mergeStateStatus"] = "BLOCKED";
    ForgeDouble forge(JSONValue::object(
        {{"viewer", "octocat"},
         {"nodes", JSONValue::object({{"PR_1", JSONValue(clean)}, {"PR_2", JSONValue(blocked)}})},
         {"activity", JSONValue::object({{"PR_1", JSONValue(activityNode("PR_1"))},
                                         {"PR_2", JSONValue(activityNode("PR_2"))}})}}));
    TemporaryDirectory home;
    seed(home.path(), WatchStoreState{{seededWatch("w_1", 1), seededWatch("w_2", 2)}, {}, 0, {}});
    HeadlessHost host({"--data-home", home.path(), "--gh", "/usr/bin/gh"}, {});
    ChildProcess helper({helperExecutable()}, helperEnvironment(host));

    struct Case {
        std::string ref;
        std::string state;
        bool autoMergeEnabled;
    };
    // The order counts, because the recorded effects are compared by position further down.
    const std::vector<Case> cases = {{"w_1", "merged", false}, {"w_2", "open", true}};
    int id = 0;
    for (const auto& testCase : cases) {
        helper.writeLine(
            callLine(++id, "set_auto_merge", R"({"ref":")" + testCase.ref + R"(","enabled":true})"));
        const JSONValue reply = nextMessage(helper);
        // A protocol error would have no "result". Stopping here gives the ref in the message and
        // keeps the lookups below from dereferencing null.
        ASSERT_NE(reply.find("result"), nullptr) << testCase.ref;
        // A successful call leaves isError out; it is not present as false.
        EXPECT_EQ(reply["result"]->find("isError"), nullptr) << testCase.ref;
        const JSONValue result =
            parseJSON(*(*reply["result"]->find("content")->arrayValue())[0].find("text")->stringValue());
        // The state is written back to JSON, so the expected text needs its quotes: merged is
        // compared as "merged" with the quotes included.
        EXPECT_EQ(writeJSON(*result["state"], JSONStyle::helperLine), "\"" + testCase.state + "\"")
            << testCase.ref;
        EXPECT_EQ(result["autoMergeEnabled"]->boolValue(), testCase.autoMergeEnabled) << testCase.ref;
    }

    // What the forge was really asked to do, as opposed to what the helper reports. Two entries
    // for two calls mean that the first was merged without auto-merge being enabled as well, and
    // the second was not merged.
    const auto effects = forge.effects();
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_EQ(*effects[0]["effect"], JSONValue("mergePullRequest"));
    EXPECT_EQ(*effects[0]["id"], JSONValue("PR_1"));
    EXPECT_EQ(*effects[1]["effect"], JSONValue("enablePullRequestAutoMerge"));
    EXPECT_EQ(*effects[1]["id"], JSONValue("PR_2"));
    helper.closeInput();
    EXPECT_EQ(helper.wait(), 0);
}

TEST(MCPHelperEndToEndTest, WaitEventsPrintsABatchOrFollowsToTheEnd) {
    TemporaryDirectory home;
    const Watch open = seededWatch("w_open", 1);
    const Watch ended = seededWatch("w_ended", 2, WatchState::merged);
    // The two watches share one sequence: event 1 belongs to the open watch and event 2 to the
    // merged one.
    seed(home.path(),
         WatchStoreState{
             {open, ended}, {seededEvent(1, open), seededEvent(2, ended, std::nullopt, WatchEventKind::Merged{})}, 2, {}});
    HeadlessHost host({"--data-home", home.path()}, {});
    {
        ChildProcess helper({helperExecutable(), "wait-events", "--watch", "w_open", "--after", "0"},
                             helperEnvironment(host));
        EXPECT_EQ(
            nextMessage(helper),
            parseJSON(
                R"({"content":"acme/widgets#1 has merge conflicts with its base branch. Merge or rebase onto the base branch to resolve them",
            "meta":{"event":"conflicts","pr_url":"https://localhost/acme/widgets/pull/1","seq":"1","watch_id":"w_open"}})"));
        // Although the batch held just event 1, latest_seq is 2, because it counts across watches.
        // The next command continues from there and skips nothing of w_open, as event 2 belongs to
        // the other watch.
        EXPECT_EQ(*helper.readLine(), R"({"latest_seq":2,"next":"TARNWELL_MCP_SOCKET=)" + host.socketPath() +
                                          " " + helperExecutable() +
                                          R"( wait-events --watch w_open --after 2"})");
        EXPECT_EQ(helper.readRestOfOutput(), "");
        EXPECT_EQ(helper.wait(), 0);
    }
    {
        // With --follow the helper goes on until the watch has ended. This one is already merged,
        // so it prints the event and finishes at once.
        ChildProcess helper(
            {helperExecutable(), "wait-events", "--watch", "w_ended", "--after", "0", "--follow"},
            helperEnvironment(host));
        EXPECT_EQ(*nextMessage(helper)["content"], JSONValue("acme/widgets#2 was merged"));
        // The closing line says that the watch has ended and offers no "next" command, since there
        // is nothing left to wait for.
        EXPECT_EQ(*helper.readLine(), R"({"ended":true,"latest_seq":2})");
        EXPECT_EQ(helper.wait(), 0);
    }
    {
        ChildProcess helper({helperExecutable(), "wait-events", "--watch", "w_gone"},
                             helperEnvironment(host));
        // An unknown watch is reported on the error stream with exit code 1, so a script can tell
        // it from a wait that ended normally.
        EXPECT_EQ(
            helper.readError(),
            "tarnwell-mcp: Tarnwell has no watch w_gone. Call list_watches for the current watch ids.\n");
        EXPECT_EQ(helper.wait(), 1);
    }
}

// The commands that continue a wait reach the socket the helper was pointed at, also when its path needs
// quoting, as an agent's shell runs them: with neither the variable nor the data directory around.
TEST(MCPHelperEndToEndTest, ContinuationCommandsKeepACustomSocketThroughAShell) {
    TemporaryDirectory home;
    // The apostrophe and the space both have a meaning to a shell, so the socket path below this
    // directory cannot be used there without quoting.
    const std::string dataHome = home.path().string() + "/it's data";
    const Watch watch = seededWatch("w_1", 1);
    seed(dataHome, WatchStoreState{{watch}, {seededEvent(1, watch)}, 1, {}});
    auto host = std::make_unique<HeadlessHost>(std::vector<std::string>{"--data-home", dataHome},
                                               std::map<std::string, std::string>{});
    // Declared outside the block because the command is run later, after this helper and its host
    // are gone.
    std::string waitCommand;
    {
        ChildProcess helper({helperExecutable(), "wait-events", "--watch", "w_1", "--after", "0"},
                             helperEnvironment(*host));
        EXPECT_EQ(*nextMessage(helper)["meta"]->find("seq"), JSONValue("1"));
        const JSONValue last = nextMessage(helper);
        EXPECT_EQ(helper.wait(), 0);
        ASSERT_NE(last.find("next"), nullptr);
        waitCommand = *last["next"]->stringValue();
    }
    // Inside single quotes a shell has no way to escape an apostrophe, so the quotes are closed,
    // an escaped apostrophe follows and they are opened again: it's becomes 'it'\''s'.
    EXPECT_EQ(waitCommand, "TARNWELL_MCP_SOCKET='" + home.path().string() + "/it'\\''s data/Tarnwell/tarnwell.sock' " +
                               helperExecutable() + " wait-events --watch w_1 --after 1");

    // A new event, so the wait ends at once.
    host.reset();
    // Done between the two hosts, while nothing else uses the store. The store goes from event 1
    // to event 2, and the command asks for events after 1.
    appendEvent(dataHome, watch);
    host = std::make_unique<HeadlessHost>(std::vector<std::string>{"--data-home", dataHome},
                                          std::map<std::string, std::string>{});
    // The data directory named here is the parent of the one the host uses, so a socket path
    // derived from it would lead nowhere. That leaves the path written in the command itself.
    const std::map<std::string, std::string> shellEnvironment = {{"XDG_DATA_HOME", home.path()},
                                                                 {"TARNWELL_MCP_NO_LAUNCH", "1"},
                                                                 {"TARNWELL_MCP_CONNECT_TIMEOUT", "5"}};
    std::string nextCommand;
    {
        // The variable is also removed from what the shell would inherit, so a value set around
        // the test run cannot make a faulty command pass.
        ChildProcess shell({"/bin/sh", "-c", waitCommand}, shellEnvironment, {.removed = {"TARNWELL_MCP_SOCKET"}});
        EXPECT_EQ(*nextMessage(shell)["meta"]->find("seq"), JSONValue("2"));
        const JSONValue last = nextMessage(shell);
        EXPECT_EQ(shell.wait(), 0) << shell.readError();
        ASSERT_NE(last.find("next"), nullptr);
        nextCommand = *last["next"]->stringValue();
    }
    // Cuts the first command at its last space and puts the new seq there: "--after 1" turns into
    // "--after 2" and the rest, quoting included, must be unchanged.
    EXPECT_EQ(nextCommand, waitCommand.substr(0, waitCommand.rfind(' ')) + " 2");
}

// Two sessions on one watch, and an event the app found while it was down: whichever session subscribes
// first is replayed the event, which counts as delivered then; the other catches up by asking for the
// events after the last one it wrote. Each writes the event once.
TEST(MCPHelperEndToEndTest, TwoSessionsOnOneWatchEachGetAnEventMadeWhileTheAppWasDown) {
    if (!ForgeDouble::canListen()) GTEST_SKIP() << "needs root or a network namespace to listen on port 443";
    ForgeDouble forge(forgeWithOnePullRequest());
    TemporaryDirectory home;
    const Watch watch = seededWatch("w_1", 1);
    seed(home.path(), WatchStoreState{{watch}, {seededEvent(1, watch)}, 1, {}});
    // Both hosts get the same arguments, so the second one listens on the path the sessions
    // already know.
    const std::vector<std::string> hostArguments{"--data-home", home.path(), "--gh", "/usr/bin/gh"};
    auto host = std::make_unique<HeadlessHost>(hostArguments, std::map<std::string, std::string>{});
    std::vector<std::unique_ptr<ChildProcess>> sessions;
    // The sessions start one after the other, and the reply to the first is read before the second
    // exists. This fixes which of them is replayed event 1.
    for (int index = 0; index < 2; ++index) {
        sessions.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{helperExecutable()},
                                                           helperEnvironment(*host)));
        sessions.back()->writeLine(
            callLine(1, "watch_pr", R"({"url":"https://localhost/acme/widgets/pull/1"})"));
        EXPECT_EQ(*nextMessage(*sessions.back())["id"], JSONValue(1));
    }
    // The first session was replayed the undelivered event 1; the second watched after it was delivered.
    EXPECT_EQ(*nextMessage(*sessions[0])["params"]->find("meta")->find("seq"), JSONValue("1"));

    host.reset();
    // Event 2 is added while both sessions have lost their host, so neither can have received it
    // before the restart.
    appendEvent(home.path(), watch);
    host = std::make_unique<HeadlessHost>(hostArguments, std::map<std::string, std::string>{});
    for (auto& session : sessions) {
        // For the second session this is the first notification it writes, so reading seq 2 here
        // also shows that it was not given event 1. For the first it shows that event 1 was not
        // repeated after the restart.
        EXPECT_EQ(*nextMessage(*session)["params"]->find("meta")->find("seq"), JSONValue("2"));
        // Nothing else was written: the next line is the reply to a ping.
        session->writeLine(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
        EXPECT_EQ(*nextMessage(*session)["id"], JSONValue("p"));
        session->closeInput();
        EXPECT_EQ(session->wait(), 0);
    }
}

}  // namespace
}  // namespace tarnwell::e2e
