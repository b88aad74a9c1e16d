/*
 * Calls the watch handler's methods directly, without a socket between, and checks their replies,
 * error codes and error texts. The tests first prepare the stored state or the fake forge, then go
 * through `call` and `callError`, which share one handler, created on first use. That handler has
 * no supervisor, so commands can be stored and queried here but not started. Errors fall into
 * three groups: -32602 for params that are missing, of the wrong type or out of range, -32601 for
 * an unknown method, and 1 for well-formed requests that are refused further in.
 */
#include <gtest/gtest.h>

#include <set>

#include "TarnwellCore/IPC/IPCMessages.h"
#include "TarnwellCore/IPC/IPCMethod.h"
#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/JSON/JSONWriter.h"
#include "TarnwellCore/Model/WatchError.h"
#include "tests/TarnwellCore/IPC/WatchIPCHandlerFixture.h"

namespace tarnwell::testing {
namespace {

class WatchIPCHandlerMethodsTest : public WatchIPCHandlerFixture {
  protected:
    // Builds a fresh state holding just this watch, not an addition to what an earlier call
    // stored. `events` must be in ascending order, since the last one sets `lastSeq`. The watch is
    // returned so that a test can make events for it.
    Watch storeWatch(Watch watch, std::vector<WatchEvent> events = {}) {
        WatchStoreState state;
        state.watches.push_back(watch);
        state.events = std::move(events);
        // Reads `state.events`, because the parameter was moved from on the line above. Events 2,
        // 3 and 4 give 4; no events give 0, as `back()` on an empty vector is undefined.
        state.lastSeq = state.events.empty() ? 0 : state.events.back().seq;
        storeState(state);
        return watch;
    }
};

TEST_F(WatchIPCHandlerMethodsTest, ParameterAndMethodErrorsCarryTheirCodesAndTexts) {
    storeWatch(makeWatch("w_1", githubKey(1)));
    // An empty `message` means that the loop compares the code alone.
    struct Case {
        std::string method;
        std::string params;
        std::int64_t code;
        std::string message;
    };
    const std::vector<Case> cases{
        {"add", "null", -32602, "Missing required param “url”."},
        {"add", "[1]", -32602, "Missing required param “url”."},
        {"add", R"({"url": 5})", -32602, "Param “url” must be a string."},
        {"watch", R"({"url": null})", -32602, "Missing required param “url”."},
        {"unwatch", "{}", -32602, "Missing required param “ref”."},
        {"events", R"({"after": 3.5})", -32602, "Param “after” must be an integer."},
        {"events", R"({"after": "3"})", -32602, "Param “after” must be an integer."},
        {"events", R"({"after": true})", -32602, "Param “after” must be an integer."},
        {"events", R"({"watch_ids": ["a", 1]})", -32602, "Param “watch_ids” must be an array of strings."},
        {"events", R"({"after": -1})", -32602, "Param “after” must be 0 or more."},
        {"events", R"({"watch_ids": ["w_1", "w_gone"]})", 1, "No watch matches “w_gone”."},
        {"events", R"({"watch_ids": ["https://github.com/team/api/pull/1"]})", 1,
         "No watch matches “https://github.com/team/api/pull/1”."},
        {"set_notes", R"({"ref": "w_1"})", -32602, "Missing required param “markdown”."},
        {"set_auto_merge", R"({"enabled": 1})", -32602, "Missing required param “ref”."},
        {"set_auto_merge", R"({"ref": "w_1", "enabled": 1})", -32602, "Param “enabled” must be a boolean."},
        {"subscribe", "{}", -32602, "Missing required param “watch_ids”."},
        {"subscribe", R"({"watch_ids": "w_1"})", -32602, "Param “watch_ids” must be an array of strings."},
        {"resend", R"({"seqs": [1.5]})", -32602, "Param “seqs” must be an array of integers."},
        {"resend", "{}", -32602, "Missing required param “seqs”."},
        {"set_commands", R"({"ref": "w_1"})", -32602, "Missing required param “commands”."},
        {"set_commands", R"({"ref": "w_1", "commands": [{"id": "a", "label": "A", "run": "x",
            "workingDirectory": "/", "url": 5}]})",
         -32602,
         "Param “commands” must be an array of objects with string id, label, run and workingDirectory, and "
         "an "
         "optional string url."},
        {"set_commands",
         R"({"ref": "w_1", "commands": [{"id": "a", "label": "A", "workingDirectory": "/"}]})", -32602,
         "Param “commands” must be an array of objects with string id, label, run and workingDirectory, and "
         "an "
         "optional string url."},
        {"set_commands", R"({"ref": "w_1", "commands": ["a"]})", -32602,
         "Param “commands” must be an array of objects with string id, label, run and workingDirectory, and "
         "an "
         "optional string url."},
        {"set_commands", R"({"ref": "w_1", "commands": [{"id": "dev", "label": "D", "run": "make",
            "workingDirectory": "/tmp\u0000/x"}]})",
         1, "Command “dev” has working directory “/tmp\\0/x”, which contains a NUL character."},
        {"set_commands",
         R"({"ref": "w_1", "commands": [{"id": "dev", "label": "D", "run": "make\u0000; rm -r",
            "workingDirectory": "/"}]})",
         1, "Command “dev” has a run string that contains a NUL character."},
        {"set_notes", R"({"ref": "w_\u0000x", "markdown": ""})", 1, "No watch matches “w_\\0x”."},
        {"run_command", R"({"ref": "w_1"})", -32602, "Missing required param “id”."},
        {"command_status", R"({"ref": "w_1", "id": 3})", -32602, "Param “id” must be a string."},
        {"Add", "{}", -32601, "Unknown method “Add”."},
        {"unwatch", R"({"ref": "w_nope"})", 1, "No watch matches “w_nope”."},
        {"set_notes", R"({"ref": "w_nope", "markdown": ""})", 1, "No watch matches “w_nope”."},
        {"run_command", R"({"ref": "w_1", "id": "dev"})", 1, ""},
        {"watch", R"({"url": "not a url"})", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.params);
        // If the call succeeds, `callError` records a failure and returns code 0, which matches no
        // case, so a method that wrongly accepts its params can't pass.
        const auto error = callError(c.method, parseJSON(c.params));
        EXPECT_EQ(error.code(), c.code);
        if (!c.message.empty()) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
    // The two cases without a text are compared with what `WatchError` itself produces, so its
    // wording isn't repeated here. The first also fixes an order: an unknown command is reported
    // as such even though this handler has no supervisor to run any.
    EXPECT_EQ(callError("run_command", parseJSON(R"({"ref": "w_1", "id": "dev"})")).message(),
              WatchError::description(WatchError::UnknownCommand{"w_1", "dev"}));
    EXPECT_EQ(callError("watch", parseJSON(R"({"url": "not a url"})")).message(),
              WatchError::description(WatchError::InvalidURL{"not a url"}));
    // Every call, failed or not, ended.
    EXPECT_TRUE(handler().subscriptions()->snapshot().callsInProgress.empty());
}

// The handler serves every method of the table, on the table's lane, and nothing else; the table holds the
// thirteen names the helper speaks.
TEST_F(WatchIPCHandlerMethodsTest, ServesExactlyTheMethodTable) {
    storeWatch(makeWatch("w_1", githubKey(1)));
    // Written out by hand instead of derived from the table, so that adding, dropping or renaming
    // a method there fails the comparison below until this list is changed too.
    const std::set<std::string> wireNames{"add",           "watch",        "unwatch",        "list",
                                          "events",        "set_notes",    "set_auto_merge", "subscribe",
                                          "resend",        "set_commands", "run_command",    "stop_command",
                                          "command_status"};
    std::set<std::string> tabled;
    for (const IPCMethodInfo& info : allIPCMethods()) {
        const std::string name(info.name);
        SCOPED_TRACE(name);
        tabled.insert(name);
        EXPECT_EQ(ipcMethodNamed(name), info.method);
        EXPECT_EQ(handler().lane(name), info.lane);
        // Without params a method answers or rejects its first param, but is never unknown.
        try {
            call(name, nullptr);
        } catch (const IPCError& error) {
            // Returning normally is fine as well: "list", for one, needs no params. An exception
            // of another type isn't caught and fails the test.
            EXPECT_NE(error.code(), -32601) << error.message();
        }
    }
    EXPECT_EQ(tabled, wireNames);
    // Lookup is exact: a different case, a trailing space or an empty name finds nothing.
    for (const std::string name : {"Add", "add ", "", "add_pr", "get_events", "list_watches", "echo"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ipcMethodNamed(name), std::nullopt);
        // A name outside the table still gets a lane, the quick one, and is rejected only when it
        // is handled.
        EXPECT_EQ(handler().lane(name), IPCLane::quick);
        EXPECT_EQ(callError(name, nullptr).message(), "Unknown method “" + name + "”.");
    }
    // The calls that threw must have left `callsInProgress` too, or their connection would stay
    // listed there.
    EXPECT_TRUE(handler().subscriptions()->snapshot().callsInProgress.empty());
}

TEST_F(WatchIPCHandlerMethodsTest, EventsReadsIntegersAndWatchIDs) {
    // `makeEvent` needs the watch, so it is stored alone first and then again together with its
    // events, which sets `lastSeq` to 4.
    const Watch watch = storeWatch(makeWatch("w_1", githubKey(1)));
    storeWatch(watch, {makeEvent(2, watch), makeEvent(3, watch), makeEvent(4, watch)});

    // Keeps the order of the reply, so the comparisons below check order as well as content.
    auto seqs = [](const JSONValue& result) {
        std::vector<std::int64_t> seqs;
        for (const auto& event : *result.find("events")->arrayValue())
            seqs.push_back(*event.find("seq")->intValue());
        return seqs;
    };
    // 3.0 has no fraction and is read as the integer 3, while 3.5 is an error. The bound is
    // exclusive: of 2, 3 and 4 only 4 is left.
    EXPECT_EQ(seqs(call("events", parseJSON(R"({"after": 3.0})"))), (std::vector<std::int64_t>{4}));
    // A null `after` acts like an absent one. Event 4 comes back although the call above already
    // handed it out: delivery doesn't remove an event from later reads.
    EXPECT_EQ(seqs(call("events", parseJSON(R"({"after": null})"))), (std::vector<std::int64_t>{2, 3, 4}));
    // An empty `watch_ids` selects no watch, rather than meaning "no filter". `latest_seq` is
    // independent of the filter and stays 4.
    const auto none = call("events", parseJSON(R"({"watch_ids": []})"));
    EXPECT_TRUE(none.find("events")->arrayValue()->empty());
    EXPECT_EQ(none.find("latest_seq")->intValue(), 4);
    // The first read returned them undelivered and marked them.
    EXPECT_TRUE(storedEvent(2)->deliveredAt.has_value());
}

TEST_F(WatchIPCHandlerMethodsTest, WatchListNotesAndCommandsRoundTrip) {
    offerPullRequest(7);
    const auto watched = call("watch", JSONValue::object({{"url", urlOf(githubKey(7))}}));
    // The engine picks the id, so the later calls take it from this reply.
    const std::string id = *watched.find("id")->stringValue();
    EXPECT_EQ(*watched.find("state")->stringValue(), "active");

    const auto noted = call("set_notes", JSONValue::object({{"ref", id}, {"markdown", "# plan"}}));
    EXPECT_EQ(*noted.find("notes")->stringValue(), "# plan");

    // A null `url` is accepted like a missing one, and the unknown member `extra` doesn't make the
    // command malformed.
    const auto withCommands = call("set_commands", parseJSON(R"({"ref": ")" + id + R"(", "commands": [
        {"id": "dev", "label": "Dev", "run": "make dev", "workingDirectory": "/tmp", "url": null, "extra": 1},
        {"id": "web", "label": "Web", "run": "serve", "workingDirectory": "/tmp", "url": "http://localhost:3000/"}]})"));
    ASSERT_EQ(withCommands.find("commands")->arrayValue()->size(), 2u);

    // A string is no params object, yet "list" answers, as it takes no params.
    const auto list = call("list", JSONValue("ignored"));
    ASSERT_EQ(list.find("watches")->arrayValue()->size(), 1u);

    // Without a supervisor every command reads as not running, and stopping is no error.
    const auto states = call("command_status", JSONValue::object({{"ref", id}}));
    ASSERT_EQ(states.arrayValue()->size(), 2u);
    EXPECT_EQ(*(*states.arrayValue())[0].find("id")->stringValue(), "dev");
    // A command without a URL is reported with an explicit null, not with the member left out.
    EXPECT_TRUE((*states.arrayValue())[0].find("url")->isNull());
    EXPECT_EQ(*(*states.arrayValue())[1].find("url")->stringValue(), "http://localhost:3000/");
    // Naming one command narrows the reply to one element, but it remains an array.
    const auto one = call("command_status", JSONValue::object({{"ref", id}, {"id", "web"}}));
    EXPECT_EQ(one.arrayValue()->size(), 1u);
    const auto stopped = call("stop_command", JSONValue::object({{"ref", id}, {"id", "dev"}}));
    EXPECT_EQ(*stopped.find("state")->stringValue(), "notRunning");
    EXPECT_EQ(*stopped.find("outputTail")->stringValue(), "");
    // Starting, unlike stopping, can't be answered without a supervisor, so it is an error even
    // for a command that exists.
    EXPECT_EQ(callError("run_command", JSONValue::object({{"ref", id}, {"id", "dev"}})).message(),
              "Tarnwell can't run commands in this process.");

    // Engine rules fail with code 1; the list stays as it was.
    const auto invalid = callError("set_commands", parseJSON(R"({"ref": ")" + id + R"(", "commands": [
        {"id": "Bad", "label": "x", "run": "x", "workingDirectory": "/tmp"}]})"));
    EXPECT_EQ(invalid.code(), 1);
    // Read from the engine, not from a reply: the two commands stored earlier survive, so a
    // rejected list replaces nothing.
    EXPECT_EQ(engine().watches().front().commands.size(), 2u);

    // The given list replaces the stored one, so an empty array removes both commands. Leaving
    // `commands` out would be a -32602 error instead.
    call("set_commands", JSONValue::object({{"ref", id}, {"commands", JSONValue::Array{}}}));
    EXPECT_TRUE(engine().watches().front().commands.empty());
    EXPECT_EQ(call("unwatch", JSONValue::object({{"ref", id}})), JSONValue::object({{"ok", true}}));
    EXPECT_TRUE(engine().watches().empty());
}

// "list" answers from the text each stored watch keeps of itself: the reply line splices those texts, and is
// byte for byte the line that encoding every watch would give.
TEST_F(WatchIPCHandlerMethodsTest, ListSplicesTheTextEachWatchKeeps) {
    // Built by hand because `storeWatch` holds a single watch, and splicing needs at least two to
    // show the separator between them.
    WatchStoreState state;
    state.watches.push_back(makeWatch("w_000000000a", githubKey(1)));
    // A slash, non-ASCII quotes and a line break are characters on which two JSON writers could
    // differ in escaping.
    state.watches.back().notes = "Plan / “next” \n step";
    state.watches.push_back(makeWatch("w_000000000b", githubKey(2)));
    storeState(state);

    const auto listed = call("list", JSONValue::object({}));
    const auto& watches = *listed.find("watches")->arrayValue();
    ASSERT_EQ(watches.size(), 2u);
    JSONValue::Array encodedAfresh;
    for (std::size_t index = 0; index < watches.size(); ++index) {
        // Encoded anew from the engine's watch, with the date style the reply must match; the same
        // index relies on "list" keeping the engine's order.
        const JSONValue plain = toJSON(engine().watches()[index], DateStyle::iso8601);
        const auto* kept = watches[index].encodedText();
        // The pointer is null for a value that carries no text, so the test has to stop here
        // before reading through it.
        ASSERT_NE(kept, nullptr) << index;
        EXPECT_EQ(kept->style, static_cast<int>(JSONStyle::ipcLine));
        EXPECT_EQ(kept->text, writeJSON(plain, JSONStyle::ipcLine));
        encodedAfresh.push_back(plain);
    }
    // Both lines get the same response id, 4, so a difference can only come from the result.
    // Taking the value by copy leaves `listed` intact.
    const auto line = [](JSONValue result) {
        return IPCEnvelope{IPCResponse{4, std::move(result), {}}}.encodeLine();
    };
    EXPECT_EQ(line(listed), line(JSONValue::object({{"watches", JSONValue(std::move(encodedAfresh))}})));
}

TEST_F(WatchIPCHandlerMethodsTest, ForgeFailuresBecomeCodeOne) {
    // The fake forge throws this when "add" looks up the pull request, so the error comes from
    // outside the engine and must still reach the caller as an `IPCError` with the text of the
    // `WatchError`.
    forge_->setFailure(FakeForgeClient::Operation::pullRequest,
                       std::make_exception_ptr(WatchError::alreadyClosed(githubKey(3))));
    const auto error = callError("add", JSONValue::object({{"url", urlOf(githubKey(3))}}));
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(error.message(), WatchError::description(WatchError::AlreadyClosed{githubKey(3)}));
}

}  // namespace
}  // namespace tarnwell::testing
