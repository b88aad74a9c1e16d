// The server reading its input itself, as the helper runs it: over a real pipe, with the thread that reads a
// tool call running it while a worker reads on.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "TarnwellCore/Support/Error.h"
#include "TarnwellMCP/Protocol/MCPServer.h"
#include "tests/TarnwellMCP/MCPTestSupport.h"

namespace tarnwell::mcp {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::Output;

std::string callLine(const std::string& id, const std::string& ref) {
    return R"({"jsonrpc":"2.0","id":")" + id +
           R"(","method":"tools/call","params":{"name":"command_status","arguments":{"ref":")" + ref +
           "\"}}}\n";
}

std::string cancelLine(const std::string& requestID) {
    return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + requestID +
           R"(,"reason":"no longer needed"}})"
           "\n";
}

std::string pingLine(const std::string& id) {
    return R"({"jsonrpc":"2.0","id":")" + id +
           R"(","method":"ping"})"
           "\n";
}

// The app's side: calls whose ref starts with "hold" wait until released (or stopped); others answer at once.
class App {
  public:
    JSONValue answer(const JSONValue& params, std::stop_token stop) {
        const std::string ref = *params.find("ref")->stringValue();
        std::unique_lock lock(mutex_);
        if (ref.starts_with("hold")) {
            if (!changed_.wait(lock, stop, [&] { return released_; })) {
                stopped_.insert(ref);
                changed_.notify_all();
                throw Cancelled();
            }
        }
        return JSONValue::object({{"ref", ref}});
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    std::set<std::string> stopped() {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    // Whether the call with `ref` saw its stop within a minute.
    bool waitUntilStopped(const std::string& ref) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return stopped_.contains(ref); });
    }

  private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool released_ = false;
    std::set<std::string> stopped_;
};

// A server serving a pipe on a thread of its own, as the helper's main thread serves standard input.
struct Serving {
    explicit Serving(std::chrono::milliseconds drainTimeout = 5s)
        : backend(std::make_shared<FakeBackend>(
              [this](const std::string&, const JSONValue& params, std::stop_token stop) {
                  return app.answer(params, stop);
              })),
          server(backend, output.writer(), std::nullopt, ChannelSupport{}, 60s, drainTimeout) {}

    void send(const std::string& bytes) { input.send(bytes); }
    void endInput() { input.end(); }
    // Ends the input and waits until the server has finished with it.
    void finish() { input.finish(); }
    std::string id(std::size_t index) { return *output.json(index)["id"]->stringValue(); }

    App app;
    Output output;
    std::shared_ptr<FakeBackend> backend;
    MCPServer server;
    testing::ServedInput input{server};
};

// A waiting call holds up neither the lines after it nor calls that finish sooner; its reply comes when the
// app answers, and the end of input waits for it.
TEST(MCPServerServeTests, AnswersWhileACallWaitsAndRepliesInCompletionOrder) {
    Serving serving;
    serving.send(callLine("slow", "hold-1"));
    ASSERT_TRUE(serving.backend->waitForCount("command_status", 1));
    serving.send(pingLine("ping") + callLine("fast", "quick"));
    ASSERT_TRUE(serving.output.waitFor(2));
    serving.endInput();
    serving.app.release();
    serving.finish();
    ASSERT_EQ(serving.output.snapshot().size(), 3u);
    EXPECT_EQ(serving.id(0), "ping");
    EXPECT_EQ(serving.id(1), "fast");
    EXPECT_EQ(serving.id(2), "slow");
}

// With more calls waiting than there are workers, the input is still read and answered: the calls beyond the
// workers queue, and all are answered once the app answers.
TEST(MCPServerServeTests, KeepsReadingWhenEveryWorkerWaits) {
    Serving serving;
    const std::size_t calls = MCPServer::maxWorkers + 3;
    std::string lines;
    for (std::size_t index = 0; index < calls; ++index) {
        lines += callLine("call-" + std::to_string(index), "hold-" + std::to_string(index));
    }
    serving.send(lines + pingLine("ping"));
    ASSERT_TRUE(serving.output.waitFor(1));
    EXPECT_EQ(serving.id(0), "ping");
    serving.app.release();
    ASSERT_TRUE(serving.output.waitFor(calls + 1));
    serving.finish();
    std::set<std::string> answered;
    for (std::size_t index = 1; index <= calls; ++index) answered.insert(serving.id(index));
    EXPECT_EQ(answered.size(), calls);
}

// At the end of input, whichever thread runs a call, one still waiting after the drain time-out is
// abandoned without a reply and its app request stopped; the last line needs no line feed.
TEST(MCPServerServeTests, AbandonsCallsLeftAfterTheDrainTime) {
    Serving serving(200ms);
    serving.send(callLine("first", "hold-first") + callLine("second", "hold-second"));
    ASSERT_TRUE(serving.backend->waitForCount("command_status", 2));
    std::string last = pingLine("last");
    last.pop_back();
    serving.send(last);
    serving.finish();
    EXPECT_EQ(serving.app.stopped(), (std::set<std::string>{"hold-first", "hold-second"}));
    ASSERT_EQ(serving.output.snapshot().size(), 1u);
    EXPECT_EQ(serving.id(0), "last");
}

// A call the client cancels stops waiting for the app and is never answered, while the session goes on; the
// cancellation names the call by its id exactly, so the number 7 does not name the call "7".
TEST(MCPServerServeTests, CancelledCallsStopAndAreNeverAnswered) {
    Serving serving;
    serving.send(callLine("slow", "hold-slow") + callLine("7", "hold-seven"));
    ASSERT_TRUE(serving.backend->waitForCount("command_status", 2));
    serving.send(cancelLine("7") + cancelLine(R"("slow")") + pingLine("ping"));
    ASSERT_TRUE(serving.app.waitUntilStopped("hold-slow"));
    serving.send(callLine("fast", "quick"));
    ASSERT_TRUE(serving.output.waitFor(2));
    serving.app.release();
    serving.finish();
    ASSERT_EQ(serving.output.snapshot().size(), 3u);
    EXPECT_EQ(serving.id(0), "ping");
    EXPECT_EQ(serving.id(1), "fast");
    EXPECT_EQ(serving.id(2), "7");
    EXPECT_EQ(serving.app.stopped(), std::set<std::string>{"hold-slow"});
}

}  // namespace
}  // namespace tarnwell::mcp
