#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/Model/Watch.h"
#include "TarnwellCore/Model/WatchEvent.h"
#include "TarnwellMCP/Backend/MCPBackend.h"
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
    // The JSON of write `index`, which must end with exactly one line feed.
    JSONValue json(std::size_t index) {
        std::string line = snapshot().at(index);
        EXPECT_TRUE(line.ends_with('\n'));
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        return parseJSON(line);
    }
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
