#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/Model/Watch.h"
#include "TarnwellCore/Model/WatchEvent.h"
#include "TarnwellMCP/Backend/MCPBackend.h"
#include "TarnwellMCP/Protocol/MCPServer.h"
#include "TarnwellMCP/Runtime/DescriptorLineSource.h"
#include "tests/TarnwellCore/IPC/IPCTestSupport.h"

namespace tarnwell::mcp::testing {

using tarnwell::testing::Monitor;

// Plays the app for the server and the waiter: each request goes to `answer` on the caller's thread and is
// recorded; pushes are queued by the test.
class FakeBackend : public MCPBackend {
  public:
    using Answer =
        std::function<JSONValue(const std::string& method, const JSONValue& params, std::stop_token)>;

    explicit FakeBackend(Answer answer) : answer_(std::move(answer)) {}

    JSONValue request(IPCMethod method, const JSONValue& params, std::stop_token stop) override {
        const std::string name(ipcMethodName(method));
        monitor.update([&] { requests.emplace_back(name, params); });
        return answer_(name, params, stop);
    }
    std::shared_ptr<Channel<IPCPush>> pushes() override { return pushes_; }

    void push(std::string topic, JSONValue payload) {
        pushes_->push(IPCPush{std::move(topic), std::move(payload)});
    }

    std::vector<std::pair<std::string, JSONValue>> requestsSnapshot() {
        return monitor.read([&] { return requests; });
    }
    std::size_t count(const std::string& method) {
        return monitor.read([&] { return countLocked(method); });
    }
    // Waits until at least `n` requests of `method` were made.
    bool waitForCount(const std::string& method, std::size_t n) {
        return monitor.waitUntil([&] { return countLocked(method) >= n; });
    }

    Monitor monitor;
    std::vector<std::pair<std::string, JSONValue>> requests;

  private:
    std::size_t countLocked(const std::string& method) const {
        std::size_t n = 0;
        for (const auto& request : requests) n += request.first == method;
        return n;
    }

    Answer answer_;
    std::shared_ptr<Channel<IPCPush>> pushes_ = std::make_shared<Channel<IPCPush>>();
};

// The reply to the request `id` is among the writes from index `from` on. The keys are written sorted, so a
// reply begins with "error" or "id" and a notification with "jsonrpc"; notifications are not read.
inline bool holdsReplyTo(const std::vector<std::string>& writes, std::size_t from, const JSONValue& id) {
    for (std::size_t index = from; index < writes.size(); ++index) {
        if (writes[index].starts_with(R"({"jsonrpc":)")) continue;
        const JSONValue reply = parseJSON(writes[index]);
        if (const JSONValue* written = reply["id"]; written != nullptr && *written == id) return true;
    }
    return false;
}

// Collects what a writer is given, one call per entry.
struct Output {
    Monitor monitor;
    std::vector<std::string> writes;

    std::function<void(std::string_view)> writer() {
        return [this](std::string_view bytes) { monitor.update([&] { writes.emplace_back(bytes); }); };
    }
    bool waitFor(std::size_t count) {
        return monitor.waitUntil([&] { return writes.size() >= count; });
    }
    std::vector<std::string> snapshot() {
        return monitor.read([&] { return writes; });
    }
    // Waits until the reply to the request `id` is among the writes from index `from` on.
    bool waitForReply(const JSONValue& id, std::size_t from = 0) {
        return monitor.waitUntil([&] { return holdsReplyTo(writes, from, id); });
    }
    std::size_t count() {
        return monitor.read([&] { return writes.size(); });
    }
    // The JSON of write `index`, which must end with exactly one line feed.
    JSONValue json(std::size_t index) {
        std::string line = snapshot().at(index);
        EXPECT_TRUE(line.ends_with('\n'));
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        return parseJSON(line);
    }
};

// Feeds a server through its one entry, `serve`, as the helper feeds it standard input: over a real pipe
// read by the helper's own line source, with `serve` on a thread of its own. Destroying it ends the input
// and waits until `serve` has returned, so it is declared after the server it feeds.
class ServedInput {
  public:
    explicit ServedInput(MCPServer& server) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        readEnd_ = ends[0];
        writeEnd_ = ends[1];
        source_ = std::make_unique<DescriptorLineSource>(readEnd_);
        thread_ = std::thread([&server, this] { server.serve(*source_); });
    }
    ~ServedInput() {
        finish();
        ::close(readEnd_);
    }

    ServedInput(const ServedInput&) = delete;
    ServedInput& operator=(const ServedInput&) = delete;

    // Writes `bytes` as they are; `sendLine` adds the line feed.
    void send(std::string_view bytes) {
        ASSERT_GE(writeEnd_, 0) << "the input has ended";
        while (!bytes.empty()) {
            const ssize_t count = ::write(writeEnd_, bytes.data(), bytes.size());
            ASSERT_GT(count, 0);
            bytes.remove_prefix(static_cast<std::size_t>(count));
        }
    }
    void sendLine(std::string_view line) { send(std::string(line) + "\n"); }
    void end() {
        if (writeEnd_ >= 0) ::close(writeEnd_);
        writeEnd_ = -1;
    }
    // Ends the input and waits until `serve` has drained and returned.
    void finish() {
        end();
        if (thread_.joinable()) thread_.join();
    }

  private:
    int readEnd_ = -1;
    int writeEnd_ = -1;
    std::unique_ptr<DescriptorLineSource> source_;
    std::thread thread_;
};

inline PRKey githubKey(std::int64_t number = 12, std::string repo = "team/api") {
    return PRKey(Forge::github, "github.com", std::move(repo), number);
}

inline WatchEvent makeEvent(std::int64_t seq, std::string watchID, WatchEventKind kind,
                            PRKey key = githubKey()) {
    WatchEvent event;
    event.seq = seq;
    event.watchID = std::move(watchID);
    event.key = key;
    event.url = key.webURL();
    event.kind = std::move(kind);
    event.at = Date{700000000};
    return event;
}

inline PRComment makeComment(std::string author, std::string body) {
    PRComment comment;
    comment.id = "c1";
    comment.author = std::move(author);
    comment.body = std::move(body);
    comment.createdAt = Date{700000000};
    return comment;
}

inline Watch makeWatch(std::string id, PRKey key = githubKey(), WatchState state = WatchState::active) {
    Watch watch;
    watch.id = std::move(id);
    watch.key = key;
    watch.nodeID = "node";
    watch.url = key.webURL();
    watch.title = "A change";
    watch.createdAt = Date{700000000};
    watch.state = state;
    return watch;
}

}  // namespace tarnwell::mcp::testing
