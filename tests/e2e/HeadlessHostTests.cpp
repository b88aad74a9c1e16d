/*
 * Checks the host's socket protocol from the side of a plain client: a test prepares a data
 * directory, starts a host on it, sends requests and compares the lines that come back. Request
 * ids hold this together, because until(id) returns the lines up to the response with that id, so
 * pushes sent ahead of it are counted and checked in order. Seeding comes before the host starts;
 * after that the tests work through requests. Pull request data comes from a local forge double,
 * while a slow tool and a named pipe tell the test when a child process is really running.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "TarnwellCore/JSON/JSONFileStore.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/JSON/JSONWriter.h"
#include "TarnwellCore/Model/WatchError.h"
#include "TarnwellCore/Watch/WatchStoreState.h"
#include "tests/TarnwellCore/Forge/GitHubFixtures.h"
#include "tests/e2e/HeadlessHost.h"
#include "tests/e2e/SeededWatches.h"
#include "tests/support/ForgeDouble.h"

// The agent services of the app, started as the headless host, spoken to in JSON lines over the socket.
namespace tarnwell::e2e {
namespace {

namespace fs = std::filesystem;

// Gives an empty string for a line without "push", so comparing a response with an expected topic
// fails the expectation instead of dereferencing null.
std::string topicOf(const JSONValue& line) {
    const auto* push = line.find("push");
    return push != nullptr ? *push->find("topic")->stringValue() : "";
}

std::int64_t pushedSeq(const JSONValue& line) {
    // Nothing is checked on the way down: the line must be a push whose payload has an integer
    // seq. A response line has no "push" member, so callers pick lines by their position ahead of
    // the response.
    return *line.find("push")->find("payload")->find("seq")->intValue();
}

// An empty vector gives an empty JSON array, which is a valid list of watch ids and not the same
// as leaving the param out.
JSONValue ids(std::vector<std::string> values) {
    return JSONValue(JSONValue::Array(values.begin(), values.end()));
}

TEST(HeadlessHostTest, MethodsAnswerWithTheirErrorTexts) {
    TemporaryDirectory home;
    seed(home.path(), WatchStoreState{{seededWatch("w_1", 1)}, {}, 0, {}});
    HeadlessHost host({"--data-home", home.path()}, {});
    SocketLines socket(host.socketPath());

    // One raw request line and the error it must bring. The line is sent as written, so a case can
    // hold params of the wrong type.
    struct Case {
        std::string line;
        std::int64_t code;
        std::string message;
    };
    const std::string url = localKey(1).webURL().absoluteString();
    // The ids in the lines run from 1 to 12 in the order of the cases, and the loop below relies
    // on that. Malformed requests get the JSON-RPC codes -32601 and -32602; requests that are well
    // formed but cannot be carried out get code 1. The last case fails because this host was
    // started without --gh.
    const std::vector<Case> cases{
        {R"({"request":{"id":1,"method":"Add"}})", -32601, "Unknown method “Add”."},
        {R"({"request":{"id":2,"method":"add"}})", -32602, "Missing required param “url”."},
        {R"({"request":{"id":3,"method":"add","params":[1]}})", -32602, "Missing required param “url”."},
        {R"({"request":{"id":4,"method":"events","params":{"after":3.5}}})", -32602,
         "Param “after” must be an integer."},
        {R"({"request":{"id":5,"method":"events","params":{"watch_ids":["a",1]}}})", -32602,
         "Param “watch_ids” must be an array of strings."},
        {R"({"request":{"id":6,"method":"subscribe","params":{}}})", -32602,
         "Missing required param “watch_ids”."},
        {R"({"request":{"id":7,"method":"resend","params":{"seqs":[1.5]}}})", -32602,
         "Param “seqs” must be an array of integers."},
        {R"({"request":{"id":8,"method":"set_auto_merge","params":{"ref":"w_1","enabled":1}}})", -32602,
         "Param “enabled” must be a boolean."},
        {R"({"request":{"id":9,"method":"set_commands","params":{"ref":"w_1","commands":[5]}}})", -32602,
         "Param “commands” must be an array of objects with string id, label, run and workingDirectory, and "
         "an "
         "optional string url."},
        {R"({"request":{"id":10,"method":"unwatch","params":{"ref":"w_x"}}})", 1, "No watch matches “w_x”."},
        {R"({"request":{"id":11,"method":"run_command","params":{"ref":"w_1","id":"dev"}}})", 1,
         WatchError::description(WatchError::UnknownCommand{"w_1", "dev"})},
        {R"({"request":{"id":12,"method":"watch","params":{"url":")" + url + R"("}}})", 1,
         WatchError::description(WatchError::NoClient{Forge::github})},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& c = cases[index];
        SCOPED_TRACE(c.line);
        socket.send(c.line);
        // Waits for the id that belongs to the case: index 3 waits for id 4. A single line means
        // that the error came with no push ahead of it.
        const auto lines = socket.until(static_cast<std::int64_t>(index + 1));
        ASSERT_EQ(lines.size(), 1u);
        const auto* error = lines.back().find("response")->find("error");
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->find("code")->intValue(), c.code);
        EXPECT_EQ(*error->find("message")->stringValue(), c.message);
    }

    // An empty watch list is accepted, whereas case 6 above, which leaves watch_ids out, is
    // refused.
    EXPECT_EQ(socket.call(20, "subscribe", JSONValue::object({{"watch_ids", ids({})}})),
              JSONValue::object({{"ok", true}}));
    // With no seqs there is nothing to send, which is a success that reached 0 connections and not
    // an error.
    EXPECT_EQ(socket.call(21, "resend", JSONValue::object({{"seqs", JSONValue::Array{}}})),
              JSONValue::object({{"connections", 0}}));
    // The seeded watch is still listed after the refused unwatch, watch and command requests.
    const auto list = socket.call(22, "list", JSONValue());
    EXPECT_EQ(*(*list.find("watches")->arrayValue())[0].find("id")->stringValue(), "w_1");
    EXPECT_EQ(host.stop(), 0);
}

// Tests that let the real gh talk to a forge double on this machine. Where port 443 cannot be
// opened, the skip in SetUp keeps the test body from running.
class HeadlessHostForgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!ForgeDouble::canListen())
            GTEST_SKIP() << "needs root or a network namespace to listen on port 443";
        using namespace githubfixtures;
        // Both objects are keyed by the node id, PR_1 and PR_2, so a pull request and its activity
        // are found under the same key.
        JSONValue::Object nodes;
        JSONValue::Object activity;
        for (std::int64_t number : {1, 2}) {
            const std::string id = "PR_" + std::to_string(number);
            nodes.emplace(id, JSONValue(prNode(id, number, "acme/widgets", "localhost")));
            activity.emplace(id, JSONValue(activityNode(id)));
        }
        double_ = std::make_unique<ForgeDouble>(JSONValue::object(
            {{"viewer", "octocat"}, {"nodes", JSONValue(nodes)}, {"activity", JSONValue(activity)}}));
    }

    // Created in SetUp after the port check, hence a pointer, which stays null when the test is
    // skipped. As a fixture member it outlives the hosts that a test body declares.
    std::unique_ptr<ForgeDouble> double_;
};

TEST_F(HeadlessHostForgeTest, WatchReplaysBeforeItsResponseAndResendWaitsForTheNextSubscriber) {
    TemporaryDirectory home;
    const Watch first = seededWatch("w_first", 1);
    const Watch second = seededWatch("w_second", 2);
    // Events 1 to 3 have no delivery date and are the backlog of the first watch. Event 4 has one,
    // so it should reach a subscriber through a re-send and not as backlog. The last seq, 4,
    // matches the highest event seeded.
    seed(home.path(), WatchStoreState{{first, second},
                                      {seededEvent(1, first), seededEvent(2, first), seededEvent(3, first),
                                       seededEvent(4, second, Date{750'000'000})},
                                      4,
                                      {}});
    HeadlessHost host({"--data-home", home.path(), "--gh", "/usr/bin/gh"}, {});
    SocketLines agent(host.socketPath());

    // The real gh fetches the pull request and the viewer; the watch exists, so the backlog is replayed
    // ahead of the response on the wire.
    agent.request(1, "watch", JSONValue::object({{"url", first.key.webURL().absoluteString()}}));
    auto lines = agent.until(1);
    // Three replayed events and the response. The assertion is fatal because the lines are indexed
    // up to 3 below.
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t index = 0; index < 3; ++index) {
        EXPECT_EQ(topicOf(lines[index]), "event");
        EXPECT_EQ(pushedSeq(lines[index]), static_cast<std::int64_t>(index + 1));
    }
    EXPECT_EQ(*lines[3].find("response")->find("result")->find("id")->stringValue(), "w_first");

    // Watching again pushes nothing more.
    agent.request(2, "watch", JSONValue::object({{"url", first.key.webURL().absoluteString()}}));
    // One line is the response alone: the events pushed for the first request count as delivered
    // and are not replayed.
    EXPECT_EQ(agent.until(2).size(), 1u);

    // A re-send of an event this connection had goes out again with the "resend" topic.
    agent.request(3, "resend", JSONValue::object({{"seqs", JSONValue::array({2})}}));
    lines = agent.until(3);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(topicOf(lines[0]), "resend");
    EXPECT_EQ(pushedSeq(lines[0]), 2);
    // The count is of connections the re-send went to, here the agent's own.
    EXPECT_EQ(*lines[1].find("response")->find("result"), JSONValue::object({{"connections", 1}}));

    // Nobody subscribes to the second watch: the re-send waits and goes to its next subscriber.
    EXPECT_EQ(agent.call(4, "resend", JSONValue::object({{"seqs", JSONValue::array({4})}})),
              JSONValue::object({{"connections", 0}}));
    // A new connection, so nothing it receives can stem from an earlier subscription. It also
    // names w_none, which is not in the store, and the subscribe still answers ok.
    SocketLines other(host.socketPath());
    other.request(1, "subscribe", JSONValue::object({{"watch_ids", ids({"w_second", "w_none"})}}));
    lines = other.until(1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(topicOf(lines[0]), "resend");
    EXPECT_EQ(pushedSeq(lines[0]), 4);
    EXPECT_EQ(*lines[1].find("response")->find("result"), JSONValue::object({{"ok", true}}));

    // Every replayed event is now delivered.
    const auto events = agent.call(5, "events", JSONValue::object({{"after", 0}}));
    // Asking for events after 0 covers seqs 1 to 4. A waiting re-send is marked on its event, so
    // the absence of "resendRequested" shows that the mark on event 4 went away once the event was
    // sent.
    for (const auto& event : *events.find("events")->arrayValue()) {
        EXPECT_FALSE(event.find("deliveredAt")->isNull()) << *event.find("seq")->intValue();
        EXPECT_EQ(event.find("resendRequested"), nullptr);
    }
}

TEST(HeadlessHostToolTest, ClosingTheConnectionEndsItsSlowForgeCall) {
    TemporaryDirectory home;
    const SlowGlab glab(home.path());

    HeadlessHost host({"--data-home", home.path(), "--glab", glab.path()}, {});
    SocketLines agent(host.socketPath());
    // Sent without waiting for a response, since the connection is closed while the call is still
    // running.
    agent.request(1, "add",
                  JSONValue::object({{"url", "https://gitlab.com/acme/widgets/-/merge_requests/7"}}));

    // Blocks until the tool reports that it has started. Without this the list of child processes
    // could be taken before there is one.
    const auto line = glab.awaitStart();
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "ready");
    // Taken before the connection closes, because afterwards there would be no record of which
    // processes have to end.
    const auto running = childrenOf(host.pid());
    ASSERT_FALSE(running.empty());

    agent.close();
    EXPECT_TRUE(waitUntilGone(running));

    // The host serves on.
    SocketLines next(host.socketPath());
    // The empty list also shows that the interrupted add left no watch behind.
    EXPECT_TRUE(next.call(1, "list", JSONValue()).find("watches")->arrayValue()->empty());
    EXPECT_EQ(host.stop(), 0);
}

TEST(HeadlessHostCommandTest, ARegisteredCommandRunsReportsItsOutputAndStops) {
    TemporaryDirectory home;
    seed(home.path(), WatchStoreState{{seededWatch("w_1", 1)}, {}, 0, {}});
    const fs::path started = fs::path(home.path()) / "started";
    // A named pipe lets the test wait for the command without sleeping: opening it for reading
    // blocks until the command opens it for writing.
    ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
    HeadlessHost host({"--data-home", home.path()}, {{"SHELL", "/bin/bash"}});
    SocketLines agent(host.socketPath());

    // The greeting is echoed before the pipe is written, so it is already out when the test reads
    // "up". With exec, sleep takes the place of the shell and keeps its pid, so the stop acts on
    // one process.
    const std::string run = "echo hello-from-dev; echo up > " + started.string() + "; exec sleep 300";
    const auto registered = agent.call(
        1, "set_commands",
        JSONValue::object(
            {{"ref", "w_1"},
             {"commands", JSONValue::array({JSONValue::object({{"id", "dev"},
                                                               {"label", "Dev server"},
                                                               {"run", run},
                                                               {"workingDirectory", home.path().string()}})})}}));
    ASSERT_EQ(registered.find("commands")->arrayValue()->size(), 1u);

    const auto runState = agent.call(2, "run_command", JSONValue::object({{"ref", "w_1"}, {"id", "dev"}}));
    ASSERT_EQ(*runState.find("state")->stringValue(), "running")
        << writeJSON(runState, JSONStyle::helperLine);
    EXPECT_GT(*runState.find("pid")->intValue(), 0);
    EXPECT_EQ(runState.find("stopping")->boolValue(), false);
    EXPECT_TRUE(runState.find("startedAt")->stringValue() != nullptr);
    // The command was registered without a url, which is reported as null, while "status" is left
    // out altogether as long as the command runs.
    EXPECT_TRUE(runState.find("url")->isNull());
    EXPECT_EQ(runState.find("status"), nullptr);

    {
        // The inner scope closes the pipe again once the line has arrived. From here on the
        // command is known to have started and written its output.
        std::ifstream up(started);
        std::string line;
        ASSERT_TRUE(std::getline(up, line));
    }
    const auto status = agent.call(3, "command_status", JSONValue::object({{"ref", "w_1"}}));
    ASSERT_EQ(status.arrayValue()->size(), 1u);
    EXPECT_EQ(*(*status.arrayValue())[0].find("state")->stringValue(), "running");

    // The stop returns once the exit is recorded, with the output written before it.
    const auto stopped = agent.call(4, "stop_command", JSONValue::object({{"ref", "w_1"}, {"id", "dev"}}));
    // "exited" alone would also fit a command that ended by itself; "stopped" tells the two apart.
    // The pid is dropped once the process has ended.
    EXPECT_EQ(*stopped.find("state")->stringValue(), "exited");
    EXPECT_EQ(stopped.find("stopped")->boolValue(), true);
    EXPECT_TRUE(stopped.find("endedAt")->stringValue() != nullptr);
    EXPECT_EQ(stopped.find("pid"), nullptr);
    EXPECT_NE(stopped.find("outputTail")->stringValue()->find("hello-from-dev"), std::string::npos);
    EXPECT_EQ(host.stop(), 0);
}

}  // namespace
}  // namespace tarnwell::e2e
