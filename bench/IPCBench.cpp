// The agent socket measured over real Unix sockets: a request round trip beside a raw ping-pong of the same
// bytes, pushes per second to 1, 10 and 100 subscribers, and the time from an event's commit in the watch
// engine to its bytes at 100 subscribed connections.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TarnwellCore/IPC/IPCClient.h"
#include "TarnwellCore/IPC/IPCHandler.h"
#include "TarnwellCore/IPC/IPCMessages.h"
#include "TarnwellCore/IPC/IPCPaths.h"
#include "TarnwellCore/IPC/IPCServer.h"
#include "TarnwellCore/IPC/LineConnection.h"
#include "TarnwellCore/IPC/WatchIPCHandler.h"
#include "TarnwellCore/Support/Clock.h"
#include "TarnwellCore/Watch/WatchEngine.h"

namespace {

using namespace tarnwell;
using Clock = std::chrono::steady_clock;

// "echo" returns its params; "count" the number of elements of an array param.
class EchoHandler : public IPCHandler {
  public:
    JSONValue handle(const std::string& method, const JSONValue& params, IPCConnectionID,
                     std::stop_token) override {
        if (method == "count")
            return params.arrayValue() ? static_cast<std::int64_t>(params.arrayValue()->size()) : 0;
        return params;
    }
};

// A figure of this process from /proc/self/status, in bytes.
std::int64_t processMemory(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

struct TemporaryDirectory {
    TemporaryDirectory() {
        std::string pattern = "/tmp/tw-bench-XXXXXX";
        path = ::mkdtemp(pattern.data());
    }
    ~TemporaryDirectory() { std::filesystem::remove_all(path); }
    std::string path;
};

JSONValue samplePayload() {
    return JSONValue::object({{"watch_id", "3F2504E0-4F89-11D3-9A0C-0305E82C3301"},
                              {"seq", 123456},
                              {"url", "https://github.com/owner/repo/pull/42"},
                              {"body", std::string(200, 'x')}});
}

void writeAll(int descriptor, const std::string& bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        ssize_t count = ::send(descriptor, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
        if (count <= 0) throw std::runtime_error("write failed");
        offset += static_cast<std::size_t>(count);
    }
}

// Reads into `buffer` until it holds a line feed; returns the line without it and keeps the rest.
std::string readLine(int descriptor, std::string& buffer) {
    char chunk[65536];
    for (;;) {
        auto end = buffer.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            return line;
        }
        ssize_t count = ::read(descriptor, chunk, sizeof chunk);
        if (count <= 0) throw std::runtime_error("read failed");
        buffer.append(chunk, static_cast<std::size_t>(count));
    }
}

// One raw blocking connection to the server, reading lines itself.
struct RawConnection {
    explicit RawConnection(const std::string& path)
        : descriptor(LineConnection::connect(path, std::chrono::seconds(5))) {}
    ~RawConnection() { ::close(descriptor); }
    std::string call(const std::string& method, const JSONValue& params) {
        writeAll(descriptor, IPCEnvelope{IPCRequest{++nextID, method, params}}.encodeLine());
        for (;;) {
            std::string line = readLine(descriptor, buffer);
            if (line.find("\"response\"") != std::string::npos) return line;
        }
    }
    int descriptor;
    std::int64_t nextID = 0;
    std::string buffer;
};

void BM_RawPingPong(benchmark::State& state) {
    // The limit: the same request and response bytes between two threads over a Unix socket pair.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    JSONValue params = samplePayload();
    const std::string request = IPCEnvelope{IPCRequest{1, "echo", params}}.encodeLine();
    const std::string response = IPCEnvelope{IPCResponse{1, params, std::nullopt}}.encodeLine();
    std::jthread echo([&] {
        std::string buffer;
        try {
            for (;;) {
                readLine(pair[1], buffer);
                writeAll(pair[1], response);
            }
        } catch (const std::exception&) {
        }
    });
    std::string buffer;
    for (auto _ : state) {
        writeAll(pair[0], request);
        if (readLine(pair[0], buffer).size() + 1 != response.size()) state.SkipWithError("wrong reply");
    }
    ::shutdown(pair[0], SHUT_RDWR);
    echo.join();
    ::close(pair[0]);
    ::close(pair[1]);
}
BENCHMARK(BM_RawPingPong)->UseRealTime();

void BM_RequestRoundTrip(benchmark::State& state) {
    TemporaryDirectory directory;
    IPCServer server(IPCPaths::socketPath(directory.path), std::make_shared<EchoHandler>());
    server.start();
    auto client = IPCClient::connect(server.socketPath(), std::chrono::seconds(5));
    JSONValue params = samplePayload();
    for (auto _ : state) {
        if (client->call("echo", params) != params) state.SkipWithError("wrong result");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestRoundTrip)->UseRealTime();

// Pushes of one payload to every subscriber, 100 per subscriber per iteration, each read back whole.
void BM_PushesToSubscribers(benchmark::State& state) {
    TemporaryDirectory directory;
    IPCServer server(IPCPaths::socketPath(directory.path), std::make_shared<EchoHandler>());
    server.start();
    const auto subscriberCount = static_cast<std::size_t>(state.range(0));
    std::vector<std::unique_ptr<RawConnection>> subscribers;
    for (std::size_t index = 0; index < subscriberCount; ++index) {
        subscribers.push_back(std::make_unique<RawConnection>(server.socketPath()));
        subscribers.back()->call("echo", JSONValue());  // accepted in order: ids 1, 2, …
    }
    const JSONValue payload = samplePayload();
    const std::size_t perSubscriber = 100;
    for (auto _ : state) {
        for (std::size_t round = 0; round < perSubscriber; ++round) {
            for (std::size_t index = 0; index < subscriberCount; ++index) {
                if (!server.push("event", payload, IPCConnectionID{index + 1}))
                    state.SkipWithError("dropped");
            }
        }
        for (auto& subscriber : subscribers) {
            for (std::size_t round = 0; round < perSubscriber; ++round)
                benchmark::DoNotOptimize(readLine(subscriber->descriptor, subscriber->buffer));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(perSubscriber * subscriberCount));
}
BENCHMARK(BM_PushesToSubscribers)->Arg(1)->Arg(10)->Arg(100)->UseRealTime();

// From the commit of a new event in the engine to the complete push line at each of 100 subscribed
// connections; reports the median and the 99th percentile over all deliveries.
void BM_EventCommitToBytes(benchmark::State& state) {
    TemporaryDirectory directory;
    auto engine = std::make_shared<WatchEngine>(
        ForgeClients{}, std::filesystem::path(directory.path) / "watches", SystemClock::shared());
    std::atomic<IPCServer*> serverForPushes{nullptr};
    auto handler =
        std::make_shared<WatchIPCHandler>(engine, nullptr, [&](const IPCPush& push, IPCConnectionID to) {
            auto* server = serverForPushes.load();
            return server != nullptr && server->push(push.topic, push.payload, to);
        });
    IPCServer server(IPCPaths::socketPath(directory.path), handler);
    server.setOnDisconnect([handler](IPCConnectionID id) { handler->connectionClosed(id); });
    serverForPushes = &server;
    server.start();

    Watch watch;
    watch.id = "w_0123456789";
    watch.key = PRKey(Forge::github, "github.com", "octo/widgets", 42);
    watch.url = watch.key.webURL();
    watch.nodeID = "PR_42";
    watch.title = "Change";
    engine->isolated([&](WatchEngine::Isolated& access) {
        auto next = access.state();
        next.watches.push_back(watch);
        access.commitWatches(next);
    });

    const std::size_t subscriberCount = 100;
    std::vector<std::unique_ptr<RawConnection>> subscribers;
    JSONValue subscribe = JSONValue::object({{"watch_ids", JSONValue::array({JSONValue(watch.id)})}});
    for (std::size_t index = 0; index < subscriberCount; ++index) {
        subscribers.push_back(std::make_unique<RawConnection>(server.socketPath()));
        subscribers.back()->call("subscribe", subscribe);
    }

    std::vector<double> latencies;
    std::vector<double> commitTimes;
    std::vector<double> afterCommit;
    for (auto _ : state) {
        const auto committed = Clock::now();
        engine->isolated([&](WatchEngine::Isolated& access) {
            auto next = access.state();
            WatchEvent event;
            event.seq = next.lastSeq + 1;
            event.watchID = watch.id;
            event.key = watch.key;
            event.url = watch.url;
            event.kind = WatchEventKind::Conflicts{};
            event.at = Date{700'000'000};
            next.lastSeq = event.seq;
            next.events.push_back(event);
            access.commitState(next, {WatchChange::Event{event}});
        });
        const auto announced = Clock::now();
        commitTimes.push_back(std::chrono::duration<double, std::micro>(announced - committed).count());
        std::vector<pollfd> waiting;
        for (auto& subscriber : subscribers) waiting.push_back({subscriber->descriptor, POLLIN, 0});
        std::vector<bool> done(subscriberCount, false);
        std::size_t remaining = subscriberCount;
        char chunk[65536];
        while (remaining > 0) {
            if (::poll(waiting.data(), waiting.size(), 10000) <= 0) {
                state.SkipWithError("no push");
                return;
            }
            const auto now = Clock::now();
            for (std::size_t index = 0; index < subscriberCount; ++index) {
                if (done[index] || waiting[index].revents == 0) continue;
                auto& subscriber = *subscribers[index];
                ssize_t count = ::read(subscriber.descriptor, chunk, sizeof chunk);
                if (count <= 0) {
                    state.SkipWithError("subscriber lost");
                    return;
                }
                subscriber.buffer.append(chunk, static_cast<std::size_t>(count));
                auto end = subscriber.buffer.find('\n');
                if (end == std::string::npos) continue;
                subscriber.buffer.erase(0, end + 1);
                done[index] = true;
                waiting[index].events = 0;
                --remaining;
                latencies.push_back(std::chrono::duration<double, std::micro>(now - committed).count());
                afterCommit.push_back(
                    std::max(0.0, std::chrono::duration<double, std::micro>(now - announced).count()));
            }
        }
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["p50_us"] = latencies[latencies.size() / 2];
        state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
        // The engine's own save is inside the figures above; this is its share, and the figures from the
        // moment the commit returned (when its announcement has been made).
        std::sort(commitTimes.begin(), commitTimes.end());
        state.counters["commit_p50_us"] = commitTimes[commitTimes.size() / 2];
        std::sort(afterCommit.begin(), afterCommit.end());
        state.counters["after_p50_us"] = afterCommit[afterCommit.size() / 2];
        state.counters["after_p99_us"] =
            afterCommit[std::min(afterCommit.size() - 1, afterCommit.size() * 99 / 100)];
    }
    serverForPushes = nullptr;
}
BENCHMARK(BM_EventCommitToBytes)->UseRealTime()->Iterations(300);

// The app's memory while one request line of 60 MB holding a 30-million-element array passes through it.
// The figure is the peak resident size of this whole process (server and client, the client's copy of
// the line included) above what it held before the line.
void BM_HugeLinePeakMemory(benchmark::State& state) {
    TemporaryDirectory directory;
    IPCServer server(IPCPaths::socketPath(directory.path), std::make_shared<EchoHandler>());
    server.start();
    RawConnection client(server.socketPath());
    client.call("echo", JSONValue());
    std::string line = R"({"request":{"id":1,"method":"count","params":[0)";
    line.reserve(60'000'100);
    for (int index = 1; index < 30'000'000; ++index) line += ",0";
    line += "]}}\n";
    for (auto _ : state) {
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const std::int64_t before = processMemory("VmRSS");
        writeAll(client.descriptor, line);
        std::string reply = readLine(client.descriptor, client.buffer);
        if (reply.find("\"response\"") == std::string::npos) state.SkipWithError("no response");
        state.counters["line_MB"] = static_cast<double>(line.size()) / 1e6;
        state.counters["peak_above_MB"] = static_cast<double>(processMemory("VmHWM") - before) / 1e6;
        state.counters["answered_with_error"] = reply.find("\"error\"") != std::string::npos ? 1 : 0;
    }
}
BENCHMARK(BM_HugeLinePeakMemory)->Iterations(1)->UseRealTime();

}  // namespace
