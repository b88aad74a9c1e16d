/*
 * Tests the wait-events command from its arguments to its printed lines, against an in-memory app
 * instead of a real one. The first tests check argument parsing and the shell quoting of the
 * continuation command. The rest join an App, which answers "list" and "events" from its own
 * lists, to a WaiterRun, which drives an EventWaiter and collects what it writes. The waiter runs
 * on the test's thread while a second thread records events and sends pushes, so App's mutex
 * guards what both touch. Those second threads first wait for a count of "events" calls, which
 * tells them that the waiter has fixed its starting number.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TarnwellCore/IPC/IPCError.h"
#include "TarnwellMCP/WaitEvents/EventWaiter.h"
#include "TarnwellMCP/WaitEvents/WaitEventsError.h"
#include "TarnwellMCP/WaitEvents/WaitEventsOptions.h"
#include "tests/TarnwellMCP/MCPTestSupport.h"

namespace tarnwell::mcp {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::makeEvent;
using testing::makeWatch;
using testing::Output;

// Gives the usage message that parsing fails with, and checks on the way that what() is that
// message, a line feed and the usage line. Accepted arguments give "(accepted)", which matches no
// expected message, so a case that wrongly parses fails its comparison.
std::string usageError(const std::vector<std::string>& arguments) {
    try {
        WaitEventsOptions::parse(arguments);
    } catch (const WaitEventsError& error) {
        EXPECT_EQ(error.errorCase(), WaitEventsError::Case::usage);
        EXPECT_EQ(std::string(error.what()),
                  error.usageMessage() + "\n" + std::string(WaitEventsOptions::usageLine));
        return error.usageMessage();
    }
    return "(accepted)";
}

TEST(WaitEventsOptionsTests, ParsesAndRejectsArguments) {
    // A repeated watch id is kept once, at its first place, and a repeated --follow changes
    // nothing. The last --after wins: "+5" is read and then replaced by "-0", which counts as 0.
    EXPECT_EQ(WaitEventsOptions::parse({"--watch", "w_a", "--after", "+5", "--watch", "w_b", "--watch", "w_a",
                                        "--follow", "--follow", "--after", "-0"}),
              (WaitEventsOptions{{"w_a", "w_b"}, 0, true}));
    // Without --after the number is absent rather than 0: 0 asks for everything the app holds,
    // absent asks only for what comes after the run starts.
    EXPECT_EQ(WaitEventsOptions::parse({"--watch", "w_a"}),
              (WaitEventsOptions{{"w_a"}, std::nullopt, false}));
    // The largest 64-bit number still parses; the table below has the number one higher, which
    // must be refused rather than wrap or be clamped.
    EXPECT_EQ(WaitEventsOptions::parse({"--watch", "w", "--after", "9223372036854775807"}).after, INT64_MAX);

    const std::string needsID = "--watch needs a watch id.";
    const std::string needsSeq = "--after needs a sequence number of 0 or more.";
    // A flag name is not taken as a watch id, so "--watch --follow" lacks its id. A number must
    // fill the whole word: a leading space, a fraction or letters are refused. Flags match by
    // exact case, and "--watch=w" is one unknown word.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "Pass at least one --watch <watch id>."},
        {{"--follow"}, "Pass at least one --watch <watch id>."},
        {{"--watch"}, needsID},
        {{"--watch", ""}, needsID},
        {{"--watch", "--follow"}, needsID},
        {{"--watch", "w", "--after"}, needsSeq},
        {{"--watch", "w", "--after", "-1"}, needsSeq},
        {{"--watch", "w", "--after", "x"}, needsSeq},
        {{"--watch", "w", "--after", "1.5"}, needsSeq},
        {{"--watch", "w", "--after", " 1"}, needsSeq},
        {{"--watch", "w", "--after", "9223372036854775808"}, needsSeq},
        {{"--watch", "w", "--verbose"}, "Unknown argument “--verbose”."},
        {{"--watch=w"}, "Unknown argument “--watch=w”."},
        {{"--WATCH", "w"}, "Unknown argument “--WATCH”."},
    };
    for (const auto& [arguments, message] : cases) EXPECT_EQ(usageError(arguments), message);
}

TEST(WaitEventsOptionsTests, ContinuationCommandQuotesEveryWord) {
    EXPECT_EQ(WaitEventsOptions::nextCommand("/Applications/Tarnwell.app/Contents/MacOS/tarnwell-mcp",
                                             {"w_a1", "w_b2"}, 42),
              "/Applications/Tarnwell.app/Contents/MacOS/tarnwell-mcp wait-events --watch w_a1 --watch w_b2 "
              "--after 42");
    // A single quote cannot stand inside single quotes, so it's becomes 'it'\''s': the quote is
    // closed, an escaped one is added and a new quote is opened.
    EXPECT_EQ(WaitEventsOptions::nextCommand("/My Apps/tarnwell-mcp", {"it's"}, 0),
              "'/My Apps/tarnwell-mcp' wait-events --watch 'it'\\''s' --after 0");
    // A socket of the helper's own is set for the command, quoted like every word.
    EXPECT_EQ(WaitEventsOptions::nextCommand("/opt/tarnwell-mcp", {"w_a"}, 7, "/tmp/it's here/t.sock"),
              "TARNWELL_MCP_SOCKET='/tmp/it'\\''s here/t.sock' /opt/tarnwell-mcp wait-events --watch w_a "
              "--after 7");
    EXPECT_EQ(WaitEventsOptions::nextCommand("/opt/tarnwell-mcp", {"w_a"}, 7, "/run/t.sock"),
              "TARNWELL_MCP_SOCKET=/run/t.sock /opt/tarnwell-mcp wait-events --watch w_a --after 7");
    // An empty word needs its quotes, or the shell would drop it. Letters outside ASCII are quoted
    // too, while the punctuation in the third case stays bare.
    EXPECT_EQ(shellQuoted(""), "''");
    EXPECT_EQ(shellQuoted("café"), "'café'");
    EXPECT_EQ(shellQuoted("a+b,c:d@e.f_g-h/"), "a+b,c:d@e.f_g-h/");
    EXPECT_EQ(shellQuoted("$HOME"), "'$HOME'");
}

// An app holding watches and events. "events" answers the events after the asked number of the asked
// watches; the test adds events and pushes while the waiter runs.
struct App {
    // Guards the fields below while a waiter runs. Tests set watches, latest and failEvents
    // directly, without the lock, so they must do that before the run starts.
    std::mutex mutex;
    std::vector<Watch> watches;
    std::vector<WatchEvent> events;
    // Kept apart from the events, so that a test can put it above the last recorded number, as an
    // app whose newest numbers belong to no listed event.
    std::int64_t latest = 0;
    std::optional<std::string> failEvents;
    // "events" calls answered so far: a call counts at the backend as it is made, before its answer is read
    // here, so an event recorded after the count alone may still be in that answer.
    std::size_t eventsAnswered = 0;
    std::condition_variable answered;

    // The returned function keeps a pointer to this App, so the App must outlive the backend that
    // holds it; each test declares it before its runs.
    FakeBackend::Answer answer() {
        return [this](const std::string& method, const JSONValue& params, std::stop_token) -> JSONValue {
            std::lock_guard lock(mutex);
            if (method == "list") return JSONValue::object({{"watches", encoding(watches)}});
            if (method == "events") {
                // Thrown before the count goes up, so a failed call never counts as answered.
                if (failEvents) throw IPCError(-1, *failEvents);
                const std::int64_t after = *params["after"]->intValue();
                std::set<std::string> ids;
                for (const auto& id : *params["watch_ids"]->arrayValue()) ids.insert(*id.stringValue());
                JSONValue::Array selected;
                for (const auto& event : events) {
                    // The asked number itself is excluded: after 3, event 3 is left out and event
                    // 4 is selected.
                    if (event.seq > after && ids.contains(event.watchID)) selected.push_back(encoding(event));
                }
                ++eventsAnswered;
                answered.notify_all();
                // latest_seq covers all watches, not just the asked ones. A call with no watch ids
                // therefore gives no events but still the newest number, which a run without
                // --after takes as its start.
                return JSONValue::object(
                    {{"events", JSONValue(std::move(selected))}, {"latest_seq", latest}});
            }
            return JSONValue::Object{};
        };
    }
    // Returns at once when the count is already reached. There is no time limit, so a waiter that
    // never asks hangs the test.
    void waitForEventsAnswered(std::size_t count) {
        std::unique_lock lock(mutex);
        answered.wait(lock, [&] { return eventsAnswered >= count; });
    }
    // Only stores the event; a test that wants the waiter woken must push as well. The maximum
    // keeps latest from falling when events are recorded out of order.
    void record(const WatchEvent& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
        latest = std::max(latest, event.seq);
    }
};

struct WaiterRun {
    // The default recheck of 60 seconds is long, so that a push rather than the recheck normally
    // wakes the run. A test of the recheck passes a short one.
    WaiterRun(App& app, WaitEventsOptions options, std::chrono::milliseconds recheck = 60s)
        : backend(std::make_shared<FakeBackend>(app.answer())),
          waiter(backend, std::move(options), "/bin/tarnwell-mcp", recheck, output.writer()) {}

    // Runs to the end and returns the lines, or the failure's text.
    std::vector<std::string> go() {
        try {
            waiter.run();
        } catch (const std::exception& error) {
            return {std::string("failed: ") + error.what()};
        }
        std::vector<std::string> lines;
        // Takes each write as one line and cuts its last character, the line feed, without looking
        // at it.
        for (const auto& write : output.snapshot()) lines.push_back(write.substr(0, write.size() - 1));
        return lines;
    }

    // Declared first because members are built in this order: the waiter's initializer uses both
    // the output's writer and the backend.
    Output output;
    std::shared_ptr<FakeBackend> backend;
    EventWaiter waiter;
};

WatchEvent passed(std::int64_t seq, const std::string& watchID) {
    return makeEvent(seq, watchID, WatchEventKind::ChecksPassed{});
}
// The exact bytes expected for an event, so key order matters: "resent" stands between "pr_url"
// and "seq", and the number is printed as a string.
std::string eventLine(std::int64_t seq, const std::string& watchID, bool resent = false) {
    return std::string(
               R"({"content":"Checks passed on team/api#12","meta":{"event":"checks_passed","pr_url":"https://github.com/team/api/pull/12",)") +
           (resent ? R"("resent":"true",)" : "") + R"("seq":")" + std::to_string(seq) + R"(","watch_id":")" +
           watchID + R"("}})";
}

TEST(WaitEventsTests, PrintsOneBatchThenTheContinuation) {
    App app;
    app.watches = {makeWatch("w_a"), makeWatch("w_b")};
    app.record(passed(3, "w_a"));
    app.record(passed(4, "w_b"));
    {
        // From --after 0: what the app holds comes at once; latest_seq beyond the events is carried on.
        app.latest = 10;
        WaiterRun run(app, {{"w_a"}, 0, false});
        EXPECT_EQ(run.go(),
                  (std::vector<std::string>{
                      eventLine(3, "w_a"),
                      R"({"latest_seq":10,"next":"/bin/tarnwell-mcp wait-events --watch w_a --after 10"})"}));
        auto requests = run.backend->requestsSnapshot();
        // With --after given there is no call for a starting number. Subscribing comes before
        // asking, so an event recorded between the two is not missed.
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[0], std::make_pair(std::string("list"), JSONValue(JSONValue::Object{})));
        EXPECT_EQ(requests[1],
                  std::make_pair(std::string("subscribe"), parseJSON(R"({"watch_ids":["w_a"]})")));
        EXPECT_EQ(requests[2],
                  std::make_pair(std::string("events"), parseJSON(R"({"after":0,"watch_ids":["w_a"]})")));
    }
    {
        // Without --after, what was recorded before the run stays unprinted; the run waits for the next
        // event.
        WaiterRun run(app, {{"w_a", "w_b"}, std::nullopt, false});
        std::thread later([&] {
            // The first "events" call fetches the starting number, 10, and the second asks for
            // events after it. Recording 11 before the first was answered would make 11 the start
            // and leave it unprinted.
            run.backend->waitForCount("events", 2);
            app.record(passed(11, "w_b"));
            run.backend->push("event", encoding(passed(11, "w_b")));
        });
        EXPECT_EQ(
            run.go(),
            (std::vector<std::string>{
                eventLine(11, "w_b"),
                R"({"latest_seq":11,"next":"/bin/tarnwell-mcp wait-events --watch w_a --watch w_b --after 11"})"}));
        later.join();
        EXPECT_EQ(run.backend->requestsSnapshot()[1].second, parseJSON(R"({"after":0,"watch_ids":[]})"));
    }
}

TEST(WaitEventsTests, EndsWhenEveryWatchHasEnded) {
    App app;
    app.watches = {makeWatch("w_a", testing::githubKey(), WatchState::merged), makeWatch("w_b")};
    app.record(passed(1, "w_b"));
    for (bool follow : {false, true}) {
        WaiterRun run(app, {{"w_a"}, std::nullopt, follow});
        // The list already shows w_a as merged, so the run ends without waiting, with or without
        // --follow. The number is 1 although event 1 belongs to w_b.
        EXPECT_EQ(run.go(), std::vector<std::string>{R"({"ended":true,"latest_seq":1})"});
    }

    // The merged event of the only watch: a next line without --follow, the ended line with it.
    app.watches = {makeWatch("w_b")};
    // The listed state of w_b is left as it was, so these runs learn of its end from the event
    // alone.
    app.record(makeEvent(2, "w_b", WatchEventKind::Merged{}));
    {
        WaiterRun run(app, {{"w_b"}, 1, false});
        auto lines = run.go();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1],
                  R"({"latest_seq":2,"next":"/bin/tarnwell-mcp wait-events --watch w_b --after 2"})");
    }
    {
        WaiterRun run(app, {{"w_b"}, 0, true});
        auto lines = run.go();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], eventLine(1, "w_b"));
        EXPECT_EQ(lines[2], R"({"ended":true,"latest_seq":2})");
    }
}

// With --follow, batch after batch until the last watch ends; pushes of other watches wake nothing, and
// without any push the recheck still finds new events.
TEST(WaitEventsTests, FollowsUntilTheEnd) {
    App app;
    app.watches = {makeWatch("w_a"), makeWatch("w_x")};
    WaiterRun run(app, {{"w_a"}, std::nullopt, true}, 200ms);
    std::thread driver([&] {
        auto waitEvents = [&](std::size_t n) { run.backend->waitForCount("events", n); };
        // Waits past the call for the starting number, so that event 1 lies above the start and is
        // printed.
        waitEvents(2);
        app.record(passed(1, "w_a"));
        run.backend->push("event", encoding(passed(1, "w_a")));
        waitEvents(3);
        run.backend->push("event", encoding(passed(2, "w_x")));
        // Recorded without a push, so only the 200 ms recheck can find it.
        app.record(makeEvent(3, "w_a", WatchEventKind::Closed{}));
    });
    auto lines = run.go();
    // Joined before the first ASSERT, which leaves the test on failure: destroying a thread that
    // was not joined ends the whole process.
    driver.join();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], eventLine(1, "w_a"));
    EXPECT_NE(lines[1].find(R"("event":"closed")"), std::string::npos);
    EXPECT_EQ(lines[2], R"({"ended":true,"latest_seq":3})");
}

// A resend is stamped delivered as the app pushes it, so the run prints it from the push, once.
TEST(WaitEventsTests, PrintsResentEventsOnce) {
    App app;
    app.watches = {makeWatch("w_a")};
    app.record(passed(5, "w_a"));
    WaiterRun run(app, {{"w_a"}, std::nullopt, false});
    std::thread driver([&] {
        run.backend->waitForCount("events", 2);
        // A replay on "event" at or below the start stays unprinted; a push of another watch is ignored.
        run.backend->push("event", encoding(passed(5, "w_a")));
        run.backend->push("resend", encoding(passed(4, "w_other")));
        run.backend->push("resend", encoding(passed(5, "w_a")));
        run.backend->push("resend", encoding(passed(5, "w_a")));
    });
    auto lines = run.go();
    driver.join();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], eventLine(5, "w_a", true));
    EXPECT_EQ(lines[1], R"({"latest_seq":5,"next":"/bin/tarnwell-mcp wait-events --watch w_a --after 5"})");
}

TEST(WaitEventsTests, ReconnectSubscribesAgainAndAsksAtOnce) {
    App app;
    app.watches = {makeWatch("w_a")};
    WaiterRun run(app, {{"w_a"}, std::nullopt, false});
    std::thread driver([&] {
        // Waits for the answer, not just the call. Were event 7 already in the second answer, the
        // run would print it and end before the reconnect, with one subscribe instead of two.
        app.waitForEventsAnswered(2);
        app.record(passed(7, "w_a"));
        run.backend->push("reconnected", nullptr);
    });
    auto lines = run.go();
    driver.join();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(run.backend->count("subscribe"), 2u);
}

TEST(WaitEventsTests, FailuresEndTheRun) {
    App app;
    app.watches = {makeWatch("w_a")};
    {
        WaiterRun run(app, {{"w_x", "w_a", "w_y"}, std::nullopt, false});
        // The unknown ids are named in the order given and the known w_a is left out. The check
        // comes before subscribing, hence the count of 0.
        EXPECT_EQ(run.go(),
                  std::vector<std::string>{"failed: Tarnwell has no watch w_x, w_y. Call list_watches for "
                                           "the current watch ids."});
        EXPECT_EQ(run.backend->count("subscribe"), 0u);
    }
    {
        app.failEvents = "The watch store is unavailable.";
        // With --after given, the first "events" call already asks for w_a, and its error ends the
        // run with the app's own text.
        WaiterRun run(app, {{"w_a"}, 3, false});
        EXPECT_EQ(run.go(), std::vector<std::string>{"failed: The watch store is unavailable."});
    }
}

}  // namespace
}  // namespace tarnwell::mcp
