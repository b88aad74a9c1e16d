/*
 * Tests how MCPServer turns the app's pushes into channel notifications: which are dropped,
 * buffered, marked as resent or fetched again after a reconnect, and how they are worded. Harness
 * puts the server between a FakeBackend and a captured output; tool calls go in as JSON lines and
 * events as pushes. Pushes are handled on another thread, so tests call settle(), which sends a
 * marker event and returns what was written before it. The marker's watch must be in the session
 * first, or the marker would itself be buffered and settle() would wait in vain.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "TarnwellMCP/Protocol/ChannelNotification.h"
#include "TarnwellMCP/Protocol/MCPServer.h"
#include "tests/TarnwellMCP/MCPTestSupport.h"

namespace tarnwell::mcp {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::githubKey;
using testing::makeComment;
using testing::makeEvent;
using testing::makeWatch;
using testing::Output;
using testing::ServedInput;

inline WatchEvent passed(std::int64_t seq, const std::string& watchID) {
    return makeEvent(seq, watchID, WatchEventKind::ChecksPassed{std::nullopt});
}

// The fake app ignores the arguments and answers with `nextWatch`, so this one line can add any
// watch.
const std::string watchLine =
    R"({"jsonrpc":"2.0","id":"w","method":"tools/call","params":{"name":"watch_pr","arguments":{"url":"x"}}})";
// Names the pull request that the harness gives to its watches other than the marker's.
const std::string unwatchLine =
    R"({"jsonrpc":"2.0","id":"u","method":"tools/call","params":{"name":"unwatch_pr","arguments":{"ref":"https://github.com/team/api/pull/12"}}})";

// The server, fed through `serve`, with an app whose "watch" answers the watch `nextWatch` and may wait
// for `release`. The pushes reach the session only through the push listener that serving starts.
struct Harness {
    Harness()
        : backend(std::make_shared<FakeBackend>([this](const std::string& method, const JSONValue& params,
                                                       std::stop_token stop) -> JSONValue {
              // Answers for the first watch named, with the events numbered above "after": with 5,
              // a log of 4, 5 and 6 yields only 6.
              if (method == "events") {
                  std::lock_guard lock(mutex);
                  const std::string watchID = *(*params["watch_ids"]->arrayValue())[0].stringValue();
                  JSONValue::Array found;
                  for (const auto& event : events) {
                      if (event.watchID == watchID && event.seq > *params["after"]->exactInt64())
                          found.push_back(encoding(event));
                  }
                  return JSONValue::object({{"events", JSONValue(std::move(found))}});
              }
              if (method != "watch") return JSONValue::Object{};
              std::unique_lock lock(mutex);
              // Raised before the wait below, so a test can tell that the call has reached the app
              // and is being held there.
              monitor.update([&] { ++watchCalls; });
              // Waiting gives up the mutex, which lets the test change `holdWatch`. A stop request
              // ends the wait as well, so a held call cannot block the shutdown.
              changed.wait(lock, stop, [&] { return !holdWatch; });
              // The marker watch is of a pull request of its own, so references to the others never name it.
              return encoding(makeWatch(nextWatch, nextWatch == "w_marker" ? githubKey(999) : githubKey()));
          })),
          server(backend, output.writer(), std::nullopt, ChannelSupport{}, 60s, 5s) {}

    void watch(const std::string& id) {
        {
            std::lock_guard lock(mutex);
            // The lock is dropped before the call is sent, because the fake app takes the same
            // mutex on another thread and call() waits for its answer.
            nextWatch = id;
        }
        call(watchLine);
    }
    // Sends a tool call and waits for its reply.
    void call(const std::string& line) {
        const JSONValue message = parseJSON(line);
        // Taken before the line is sent. The watch calls all use the same id, so an earlier reply
        // could otherwise be taken for this one.
        const std::size_t before = output.count();
        input.sendLine(line);
        EXPECT_TRUE(output.waitForReply(*message["id"], before));
    }
    void push(const WatchEvent& event, const std::string& topic = "event") {
        backend->push(topic, encoding(event));
    }
    // Every push queued before has been handled once the marker's notification is out.
    std::vector<JSONValue> settle() {
        // Each marker has a number of its own, or the duplicate filter would drop it.
        const std::string seq = std::to_string(++markerSeq);
        backend->push("event", encoding(passed(markerSeq, "w_marker")));
        // The marker must be the last write, so nothing may be sent while this waits. Meta carries
        // numbers as strings, hence the quotes in the search text.
        EXPECT_TRUE(output.monitor.waitUntil([&] {
            return !output.writes.empty() &&
                   output.writes.back().find("\"seq\":\"" + seq + "\"") != std::string::npos;
        }));
        std::vector<JSONValue> messages;
        auto writes = output.snapshot();
        // Leaves out the last write, which is the marker's own notification.
        for (std::size_t index = 0; index + 1 < writes.size(); ++index)
            messages.push_back(parseJSON(writes[index]));
        // Emptied so that the next settle() returns only what is new.
        output.monitor.update([&] { output.writes.clear(); });
        return messages;
    }
    // Reduces the output to its order: a notification becomes its number and a message without
    // "params" becomes "reply", so one list shows both what came out and when.
    std::vector<std::string> seqs(const std::vector<JSONValue>& messages) {
        std::vector<std::string> result;
        for (const auto& message : messages) {
            if (const JSONValue* params = message.find("params")) {
                result.push_back(*params->find("meta")->find("seq")->stringValue());
            } else {
                result.push_back("reply");
            }
        }
        return result;
    }

    // Guards `holdWatch`, `nextWatch` and `events`, which the test changes while the fake app may
    // be reading them.
    std::mutex mutex;
    std::condition_variable_any changed;
    bool holdWatch = false;
    // Far above the numbers that the tests use for their own events, so a marker is not confused
    // with one of them.
    std::int64_t markerSeq = 1000000;
    std::string nextWatch;
    // What "events" finds: the app's log.
    std::vector<WatchEvent> events;
    int watchCalls = 0;
    testing::Monitor monitor;
    Output output;
    std::shared_ptr<FakeBackend> backend;
    // Members are built in this order: the server needs the backend and the output, and `input`
    // needs the server. On destruction `input` goes first, before the server it feeds.
    MCPServer server;
    ServedInput input{server};
};

TEST(MCPServerNotificationTests, FiltersDuplicatesButPassesResends) {
    Harness harness;
    harness.watch("w_marker");
    harness.watch("w_a");
    // Throws away the two replies, so the next settle() returns notifications alone.
    harness.settle();
    harness.push(passed(5, "w_a"));
    harness.push(passed(5, "w_a"));
    // A resend passes although 5 was already written, because the app repeats an event on purpose
    // under this topic.
    harness.push(passed(5, "w_a"), "resend");
    // An unknown topic is ignored even though it carries a valid event.
    harness.push(passed(6, "w_a"), "other");
    // The right topic with a body that is not a whole event. It is dropped, and the marker that
    // follows shows that the listener carries on.
    harness.backend->push("event", JSONValue::object({{"seq", 7}}));
    const auto messages = harness.settle();
    ASSERT_EQ(harness.seqs(messages), (std::vector<std::string>{"5", "5"}));
    EXPECT_EQ(messages[0]["params"]->find("meta")->find("resent"), nullptr);
    EXPECT_EQ(*messages[1]["params"]->find("meta")->find("resent"), JSONValue("true"));
    EXPECT_EQ(*messages[0]["method"], JSONValue("notifications/claude/channel"));
    // Without an id the message is a JSON-RPC notification, which a client does not answer.
    EXPECT_EQ(messages[0].find("id"), nullptr);
}

// An event that arrives while the watch_pr call for its watch is in flight follows the call's reply; a later
// watch_pr of a watch already in the session releases nothing of other watches.
TEST(MCPServerNotificationTests, BuffersEventsUntilTheirWatchJoinsTheSession) {
    Harness harness;
    harness.watch("w_marker");
    harness.settle();
    {
        std::lock_guard lock(harness.mutex);
        harness.holdWatch = true;
        harness.nextWatch = "w_a";
    }
    const std::size_t before = harness.output.count();
    harness.input.sendLine(watchLine);
    // The first call was for the marker's watch, so a count of 2 means that the call for w_a is
    // being held.
    ASSERT_TRUE(harness.monitor.waitUntil([&] { return harness.watchCalls == 2; }));
    harness.push(passed(1, "w_a"));
    harness.push(passed(2, "w_other"));
    harness.push(passed(3, "w_a"), "resend");
    // Empty because the reply is still held and neither watch is in the session. The marker has
    // passed, so all three events have been handled and are in the buffer.
    EXPECT_TRUE(harness.settle().empty());
    {
        std::lock_guard lock(harness.mutex);
        harness.holdWatch = false;
    }
    harness.changed.notify_all();
    ASSERT_TRUE(harness.output.waitForReply(JSONValue("w"), before));
    auto messages = harness.settle();
    // The client learns the watch id from the reply, so the reply has to come before the events
    // that name it. Event 2 stays behind because w_other has not joined.
    EXPECT_EQ(harness.seqs(messages), (std::vector<std::string>{"reply", "1", "3"}));
    // The buffer remembers the topic too: event 3 is still marked as resent when it is released.
    EXPECT_EQ(*messages[2]["params"]->find("meta")->find("resent"), JSONValue("true"));

    harness.watch("w_a");
    // Events 1 and 3 left the buffer when they were written, so watching w_a again does not repeat
    // them.
    EXPECT_EQ(harness.seqs(harness.settle()), std::vector<std::string>{"reply"});
    harness.watch("w_other");
    EXPECT_EQ(harness.seqs(harness.settle()), (std::vector<std::string>{"reply", "2"}));
}

TEST(MCPServerNotificationTests, BoundsTheBufferAndTheSeenNumbers) {
    Harness harness;
    harness.watch("w_marker");
    // None of these can be written yet. The buffer keeps the newest 256, so 1 to 44 are lost and
    // 45 is the oldest left.
    for (int seq = 1; seq <= 300; ++seq) harness.push(passed(seq, "w_a"));
    harness.settle();
    harness.watch("w_a");
    auto messages = harness.settle();
    // One reply and 256 released events.
    ASSERT_EQ(messages.size(), 257u);
    EXPECT_EQ(harness.seqs(messages)[1], "45");
    EXPECT_EQ(harness.seqs(messages).back(), "300");

    // Now w_a is in the session, so these 745 events go straight out. Together with 45 to 300 that
    // makes 1001 numbers written for this watch.
    for (int seq = 301; seq <= 1045; ++seq) harness.push(passed(seq, "w_a"));
    EXPECT_EQ(harness.settle().size(), 745u);
    // 1045 numbers were written; the lowest 45 were forgotten, so 45 comes out again and 46 does not.
    harness.push(passed(46, "w_a"));
    harness.push(passed(45, "w_a"));
    EXPECT_EQ(harness.seqs(harness.settle()), std::vector<std::string>{"45"});
}

TEST(MCPServerNotificationTests, ResubscribesTheSessionAfterAReconnect) {
    {
        // Without session watches there is nothing to ask for. The listener starts with the first tool
        // call and finds the reconnection waiting.
        Harness harness;
        harness.backend->push("reconnected", nullptr);
        harness.call(
            R"({"jsonrpc":"2.0","id":"l","method":"tools/call","params":{"name":"list_watches","arguments":{}}})");
        harness.input.finish();
        // With no watch in the session, the reconnection is handled without a request to the app.
        EXPECT_EQ(harness.backend->count("subscribe"), 0u);
    }
    // After the "subscribe" that replays what nobody received, each watch asks for the events after the
    // highest number it wrote: another connection on the same watch may have received those first while
    // this one was away. Only what was not written yet comes out.
    Harness harness;
    // Added in a different order from the sorted one in which the "subscribe" below lists them.
    harness.watch("w_marker");
    harness.watch("w_b");
    harness.watch("w_a");
    // Sets the highest number written for w_a to 5, which becomes its "after" following the
    // reconnect.
    harness.push(passed(5, "w_a"));
    harness.settle();
    {
        std::lock_guard lock(harness.mutex);
        // Events 4 and 5 lie at or below the mark of w_a, 6 is new, and 7 belongs to a watch that
        // is not asked about.
        harness.events = {passed(4, "w_a"), passed(5, "w_a"), passed(6, "w_a"), passed(7, "w_b")};
    }
    harness.backend->push("reconnected", nullptr);
    // Waits for the recovered event before the next marker is pushed, so that settle() finds it
    // ahead of the marker.
    ASSERT_TRUE(harness.output.monitor.waitUntil([&] { return !harness.output.writes.empty(); }));
    EXPECT_EQ(harness.seqs(harness.settle()), std::vector<std::string>{"6"});
    ASSERT_TRUE(harness.backend->waitForCount("events", 2));

    std::vector<std::pair<std::string, JSONValue>> sent;
    // Leaves out the "watch" calls, so the positions below depend only on what the reconnect sent.
    for (const auto& request : harness.backend->requestsSnapshot()) {
        if (request.first == "subscribe" || request.first == "events") sent.push_back(request);
    }
    // w_b wrote nothing and, without the helper's path, never learnt the app's latest number: it has no
    // mark to ask after.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], std::make_pair(std::string("subscribe"),
                                      parseJSON(R"({"watch_ids":["w_a","w_b","w_marker"]})")));
    EXPECT_EQ(sent[1],
              std::make_pair(std::string("events"), parseJSON(R"({"after":5,"watch_ids":["w_a"]})")));
    // The marker's watch is treated like any other: the first settle() wrote 1000001, so that is
    // its mark.
    EXPECT_EQ(sent[2].second, parseJSON(R"({"after":1000001,"watch_ids":["w_marker"]})"));
}

TEST(MCPServerNotificationTests, AnEndedWatchStopsBeingPreferredForItsURL) {
    Harness harness;
    harness.watch("w_marker");
    harness.watch("w_a");
    harness.watch("w_b");
    harness.push(makeEvent(8, "w_a", WatchEventKind::Merged{}));
    // Three replies and the merge notification.
    EXPECT_EQ(harness.seqs(harness.settle()).size(), 4u);
    // The merge ends the watch but leaves it in the session, so two watches of the same pull
    // request remain and one is inactive.
    EXPECT_FALSE(harness.server.sessionWatches().at("w_a").isActive);
    // The URL fits both w_a and w_b. The active one is chosen, so the ended watch is not removed
    // in its place.
    harness.call(unwatchLine);
    // w_marker and w_a remain: only the active w_b matched.
    EXPECT_EQ(harness.server.sessionWatches().size(), 2u);
    EXPECT_TRUE(harness.server.sessionWatches().contains("w_a"));
}

TEST(MCPServerNotificationTests, UnwatchDropsBufferedEventsOfThePullRequest) {
    Harness harness;
    harness.watch("w_marker");
    // Neither this event nor the next has its watch in the session, so both wait in the buffer.
    // They differ in their pull request.
    harness.push(passed(1, "w_gone"));
    harness.push(makeEvent(2, "w_other", WatchEventKind::ChecksPassed{}, githubKey(77)));
    harness.settle();
    // No session watch belongs to this pull request, yet its buffered event is dropped. Otherwise
    // watching w_gone later would report something the user had already turned away from.
    harness.call(unwatchLine);
    harness.watch("w_gone");
    harness.watch("w_other");
    // The replies answer the unwatch and the two watch calls. Event 1 is gone, while event 2, of
    // pull request 77, is released when w_other joins.
    EXPECT_EQ(harness.seqs(harness.settle()), (std::vector<std::string>{"reply", "reply", "reply", "2"}));
}

TEST(MCPServerNotificationTests, NotificationContentAndMeta) {
    WatchEvent comment =
        makeEvent(57, "w_3f9a21c4d0", WatchEventKind::Comment{makeComment("octo", "Please rename this")});
    // Numbers are strings in meta, and "resent" is left out entirely for a first delivery instead
    // of being set to false.
    EXPECT_EQ(channelNotification(comment, false), parseJSON(R"({
        "jsonrpc": "2.0", "method": "notifications/claude/channel",
        "params": {"content": "octo commented on team/api#12: Please rename this",
                   "meta": {"watch_id": "w_3f9a21c4d0", "pr_url": "https://github.com/team/api/pull/12",
                            "seq": "57", "event": "comment", "author": "octo"}}})"));

    // For a review comment the text also gives the file in brackets and the comment's own link on
    // a new line, while "pr_url" in meta stays the plain address of the pull request.
    PRComment review = makeComment("rev", "Nit");
    review.kind = CommentKind::reviewComment;
    review.path = "src/app.ts";
    review.url = URL::parse("https://github.com/team/api/pull/12#discussion_r1");
    EXPECT_EQ(
        *channelNotification(makeEvent(3, "w", WatchEventKind::CommentEdited{review}), true)["params"],
        parseJSON(
            R"({"content": "rev edited a comment on team/api#12, which now reads: Nit (src/app.ts)\nhttps://github.com/team/api/pull/12#discussion_r1",
                            "meta": {"watch_id": "w", "pr_url": "https://github.com/team/api/pull/12", "seq": "3",
                                     "event": "comment_edited", "author": "rev", "resent": "true"}})"));
    // A path alone adds nothing to the text; the review above shows it because its kind is
    // reviewComment.
    PRComment issueWithPath = makeComment("a", "b");
    issueWithPath.path = "x.c";
    EXPECT_EQ(commentNotificationText(issueWithPath, "p"), "a p: b");

    // The limit is 4000 characters. A text of exactly that length stays whole; one more character
    // is cut off and an ellipsis takes its place.
    const std::string exact(4000, 'x');
    EXPECT_EQ(commentNotificationText(makeComment("a", exact), "p"), "a p: " + exact);
    EXPECT_EQ(commentNotificationText(makeComment("a", exact + "é"), "p"), "a p: " + exact + "…");
    // Each thumb is two code points and 8 bytes in UTF-8 but counts as one character. Of the 32008
    // bytes 32000 remain, and the cut never separates a hand from its skin tone.
    std::string emoji;
    for (int i = 0; i < 4001; ++i) emoji += "👍🏽";
    EXPECT_EQ(commentNotificationText(makeComment("a", emoji), "p"),
              "a p: " + emoji.substr(0, emoji.size() - std::string("👍🏽").size()) + "…");

    // GitLab references use "!" where GitHub's use "#", and a failed check points to the pipelines
    // page instead of a gh command.
    const PRKey gitlab(Forge::gitlab, "gitlab.com", "group/project", 5);
    auto content = [](const WatchEvent& event) {
        return *channelNotification(event, false)["params"]->find("content")->stringValue();
    };
    // The sentence shortens the commit to 12 characters, abcdef012345, while meta keeps it whole
    // for use in commands.
    WatchEvent failed = makeEvent(9, "w", WatchEventKind::ChecksFailed{"abcdef0123456789"}, gitlab);
    EXPECT_EQ(content(failed),
              "Checks failed on group/project!5 at abcdef012345. See the pipeline at "
              "https://gitlab.com/group/project/-/merge_requests/5/pipelines");
    EXPECT_EQ(*channelNotification(failed, false)["params"]->find("meta")->find("commit"),
              JSONValue("abcdef0123456789"));
    // Without a commit the words "at ..." disappear, and the rest of the sentence is unchanged.
    EXPECT_EQ(content(makeEvent(9, "w", WatchEventKind::ChecksFailed{}, gitlab)),
              "Checks failed on group/project!5. See the pipeline at "
              "https://gitlab.com/group/project/-/merge_requests/5/pipelines");
    EXPECT_EQ(content(makeEvent(9, "w", WatchEventKind::ChecksFailed{})),
              "Checks failed on team/api#12. Run `gh pr checks https://github.com/team/api/pull/12` to see "
              "which ones");
    EXPECT_EQ(content(makeEvent(9, "w", WatchEventKind::ChecksPassed{"0123456789abcdef"})),
              "Checks passed on team/api#12 at 0123456789ab");
    EXPECT_EQ(content(makeEvent(9, "w", WatchEventKind::Conflicts{})),
              "team/api#12 has merge conflicts with its base branch. Merge or rebase onto the base branch to "
              "resolve them");
    EXPECT_EQ(content(makeEvent(9, "w", WatchEventKind::Merged{})), "team/api#12 was merged");
    EXPECT_EQ(content(makeEvent(9, "w", WatchEventKind::Closed{})), "team/api#12 was closed without merging");

    // A URL that a shell would split or expand is quoted in the suggested command.
    WatchEvent odd = makeEvent(9, "w", WatchEventKind::ChecksFailed{});
    // Left bare, the shell would run $(id) and end the command at the ampersand. Single quotes
    // stop both, but a quote inside them must be closed, escaped and reopened, so 'z' becomes
    // '\''z'\'' and the closing quote of the whole follows.
    odd.url = *URL::parse("https://example.com/a/pull/1?x=$(id)&y='z'");
    EXPECT_EQ(checksHint(odd),
              "Run `gh pr checks 'https://example.com/a/pull/1?x=$(id)&y='\\''z'\\'''` to see which ones");
}

}  // namespace
}  // namespace tarnwell::mcp
