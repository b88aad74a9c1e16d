// The agent socket measured over real Unix sockets: a request round trip beside a raw ping-pong of the same
// bytes, on a quiet machine and on one whose every core is kept busy, pushes per second to 1, 10 and 100
// subscribers, and the time from an event's commit in the watch engine to its bytes at 100 subscribed
// connections.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "TarnwellCore/IPC/IPCMessages.h"
#include "TarnwellCore/IPC/IPCMethod.h"
#include "TarnwellCore/IPC/IPCPaths.h"
#include "TarnwellCore/IPC/LineConnection.h"
#include "TarnwellCore/IPCServer/IPCHandler.h"
#include "TarnwellCore/IPCServer/IPCServer.h"
#include "TarnwellCore/IPCServer/WatchIPCHandler.h"
#include "TarnwellCore/Support/Clock.h"
#include "TarnwellCore/Watch/WatchEngine.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using namespace tarnwell;
using Clock = std::chrono::steady_clock;

// "echo" returns its params; "count" the number of elements of an array param. Both answer from memory at
// once, like the app's "list"; "pooled-echo" is "echo" run by a quick worker, as the app's methods that
// read files are.
class EchoHandler : public IPCHandler {
  public:
    JSONValue handle(const std::string& method, const JSONValue& params, IPCConnectionID,
                     std::stop_token) override {
        if (method == "count")
            return params.arrayValue() ? static_cast<std::int64_t>(params.arrayValue()->size()) : 0;
        return params;
    }
    IPCLane lane(const std::string& method) const override {
        return method == "pooled-echo" ? IPCLane::quick : IPCLane::immediate;
    }
};

// Keeps every core busy with a spinning thread of normal priority while it lives: the busy machine on
// which the socket must keep its latency.
class BusyMachine {
  public:
    explicit BusyMachine(bool busy) {
        if (!busy) return;
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned index = 0; index < cores; ++index) {
            spinners_.emplace_back([this] {
                std::uint64_t counter = 0;
                while (!stop_.load(std::memory_order_relaxed)) benchmark::DoNotOptimize(++counter);
            });
        }
    }
    ~BusyMachine() { stop_ = true; }

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::jthread> spinners_;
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

// The limit: the same request and response bytes between two threads over a Unix socket pair. Returns
// false when a reply was wrong.
class RawPingPong {
  public:
    RawPingPong() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_) != 0)
            throw std::runtime_error("socketpair failed");
        JSONValue params = samplePayload();
        request_ = IPCEnvelope{IPCRequest{1, "echo", params}}.encodeLine();
        response_ = IPCEnvelope{IPCResponse{1, params, std::nullopt}}.encodeLine();
        echo_ = std::jthread([this] {
            std::string buffer;
            try {
                for (;;) {
                    readLine(pair_[1], buffer);
                    writeAll(pair_[1], response_);
                }
            } catch (const std::exception&) {
            }
        });
    }
    ~RawPingPong() {
        ::shutdown(pair_[0], SHUT_RDWR);
        echo_.join();
        ::close(pair_[0]);
        ::close(pair_[1]);
    }
    bool once() {
        writeAll(pair_[0], request_);
        return readLine(pair_[0], buffer_).size() + 1 == response_.size();
    }

  private:
    int pair_[2];
    std::string request_;
    std::string response_;
    std::string buffer_;
    std::jthread echo_;
};

// Microseconds per exchange over `count` exchanges; negative when one failed.
template <class Exchange>
double microsecondsPer(std::size_t count, Exchange exchange) {
    const auto start = Clock::now();
    for (std::size_t index = 0; index < count; ++index) {
        if (!exchange()) return -1;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / static_cast<double>(count);
}

// Arg 0: a quiet machine; arg 1: every core kept busy by a spinning thread.
void BM_RawPingPong(benchmark::State& state) {
    BusyMachine machine(state.range(0) != 0);
    RawPingPong pingPong;
    for (auto _ : state) {
        if (!pingPong.once()) state.SkipWithError("wrong reply");
    }
}
BENCHMARK(BM_RawPingPong)->Arg(0)->Arg(1)->UseRealTime();

// The round trip of an "echo" request through the app's server and the helper's client, with the raw
// ping-pong of the same bytes timed in the same run and their ratio. Each iteration times a slice of raw
// exchanges and then a slice of calls, so that both see the same machine. Arg busy: every core kept busy;
// arg pooled: the method runs on a quick worker instead of the I/O thread.
void BM_RequestRoundTrip(benchmark::State& state) {
    BusyMachine machine(state.range(0) != 0);
    const std::string method = state.range(1) != 0 ? "pooled-echo" : "echo";
    const tarnwell::testing::TemporaryDirectory directory("bench");
    IPCServer server(IPCPaths::socketPath(directory.path().string()), std::make_shared<EchoHandler>());
    server.start();
    auto client = IPCClient::connect(server.socketPath(), std::chrono::seconds(5));
    RawPingPong pingPong;
    JSONValue params = samplePayload();
    const std::size_t slice = 100;
    std::vector<double> raw;
    std::vector<double> calls;
    for (auto _ : state) {
        raw.push_back(microsecondsPer(slice, [&] { return pingPong.once(); }));
        calls.push_back(microsecondsPer(slice, [&] { return client->call(method, params) == params; }));
        if (raw.back() < 0 || calls.back() < 0) state.SkipWithError("wrong reply");
    }
    // Medians of the slices: a slice that another process on the machine interrupted counts once.
    std::sort(raw.begin(), raw.end());
    std::sort(calls.begin(), calls.end());
    if (!raw.empty()) {
        state.counters["raw_us"] = raw[raw.size() / 2];
        state.counters["call_us"] = calls[calls.size() / 2];
        state.counters["ratio"] = calls[calls.size() / 2] / raw[raw.size() / 2];
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(slice));
}
BENCHMARK(BM_RequestRoundTrip)
    ->ArgNames({"busy", "pooled"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(40)
    ->UseRealTime();

// The JSON share of one round trip: the request and the response each encoded and decoded once, as the
// client and the server do.
void BM_RoundTripLineCoding(benchmark::State& state) {
    const JSONValue params = samplePayload();
    for (auto _ : state) {
        std::string request = IPCEnvelope{IPCRequest{1, "echo", params}}.encodeLine();
        request.pop_back();
        auto decoded = std::get<IPCRequest>(IPCEnvelope::decodeLine(request).message);
        std::string response = IPCEnvelope{IPCResponse{decoded.id, decoded.params, std::nullopt}}.encodeLine();
        response.pop_back();
        auto answer = std::get<IPCResponse>(IPCEnvelope::decodeLine(response).message);
        if (answer.result != params) state.SkipWithError("wrong round trip");
    }
}
BENCHMARK(BM_RoundTripLineCoding);

// Pushes of one payload to every subscriber, 100 per subscriber per iteration, each read back whole and
// compared with the push line.
void BM_PushesToSubscribers(benchmark::State& state) {
    const tarnwell::testing::TemporaryDirectory directory("bench");
    IPCServer server(IPCPaths::socketPath(directory.path().string()), std::make_shared<EchoHandler>());
    server.start();
    const auto subscriberCount = static_cast<std::size_t>(state.range(0));
    std::vector<std::unique_ptr<RawConnection>> subscribers;
    for (std::size_t index = 0; index < subscriberCount; ++index) {
        subscribers.push_back(std::make_unique<RawConnection>(server.socketPath()));
        subscribers.back()->call("echo", JSONValue());  // accepted in order: ids 1, 2, …
    }
    const JSONValue payload = samplePayload();
    // Each line read back must be this push, whole.
    std::string expected = encodePushLine("event", payload);
    expected.pop_back();
    const std::size_t perSubscriber = 100;
    for (auto _ : state) {
        for (std::size_t round = 0; round < perSubscriber; ++round) {
            for (std::size_t index = 0; index < subscriberCount; ++index) {
                if (!server.push("event", payload, IPCConnectionID{index + 1})) {
                    state.SkipWithError("a push fell into a closed connection");
                    return;
                }
            }
        }
        for (auto& subscriber : subscribers) {
            for (std::size_t round = 0; round < perSubscriber; ++round) {
                if (readLine(subscriber->descriptor, subscriber->buffer) != expected) {
                    state.SkipWithError("a subscriber read something other than the push");
                    return;
                }
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(perSubscriber * subscriberCount));
}
BENCHMARK(BM_PushesToSubscribers)->Arg(1)->Arg(10)->Arg(100)->UseRealTime();

// Whether `line` is the live push of the event numbered `seq`.
bool isEventPush(const std::string& line, std::int64_t seq) {
    try {
        const auto envelope = IPCEnvelope::decodeLine(line);
        const auto* push = std::get_if<IPCPush>(&envelope.message);
        if (push == nullptr || push->topic != WatchIPCHandler::eventTopic) return false;
        const auto* pushedSeq = push->payload.find("seq");
        return pushedSeq != nullptr && pushedSeq->intValue() == seq;
    } catch (const std::exception&) {
        return false;
    }
}

// From the commit of a new event in the engine to the complete push line at each of 100 subscribed
// connections; reports the median and the 99th percentile over all deliveries.
void BM_EventCommitToBytes(benchmark::State& state) {
    const tarnwell::testing::TemporaryDirectory directory("bench");
    auto engine = std::make_shared<WatchEngine>(
        ForgeClients{}, directory.path() / "watches", SystemClock::shared());
    std::atomic<IPCServer*> serverForPushes{nullptr};
    auto handler =
        std::make_shared<WatchIPCHandler>(engine, nullptr, [&](const IPCPush& push, IPCConnectionID to) {
            auto* server = serverForPushes.load();
            return server != nullptr && server->push(push.topic, push.payload, to);
        });
    IPCServer server(IPCPaths::socketPath(directory.path().string()), handler);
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
        subscribers.back()->call(std::string(ipcMethodName(IPCMethod::subscribe)), subscribe);
    }

    std::vector<double> latencies;
    std::vector<double> commitTimes;
    std::vector<double> afterCommit;
    std::vector<std::string> received(subscriberCount);
    for (auto _ : state) {
        const auto committed = Clock::now();
        std::int64_t seq = 0;
        engine->isolated([&](WatchEngine::Isolated& access) {
            WatchEvent event;
            event.watchID = watch.id;
            event.key = watch.key;
            event.url = watch.url;
            event.kind = WatchEventKind::Conflicts{};
            event.at = Date{700'000'000};
            seq = access.commitEvents({event}).front().seq;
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
                received[index] = subscriber.buffer.substr(0, end);
                subscriber.buffer.erase(0, end + 1);
                done[index] = true;
                waiting[index].events = 0;
                --remaining;
                latencies.push_back(std::chrono::duration<double, std::micro>(now - committed).count());
                afterCommit.push_back(
                    std::max(0.0, std::chrono::duration<double, std::micro>(now - announced).count()));
            }
        }
        // Checked once all have arrived, so that the check does not delay the later subscribers' reads.
        for (const auto& line : received) {
            if (!isEventPush(line, seq)) {
                state.SkipWithError("a subscriber's line was not the push of the committed event");
                return;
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
        state.counters["commit_p99_us"] =
            commitTimes[std::min(commitTimes.size() - 1, commitTimes.size() * 99 / 100)];
        std::sort(afterCommit.begin(), afterCommit.end());
        state.counters["after_p50_us"] = afterCommit[afterCommit.size() / 2];
        state.counters["after_p99_us"] =
            afterCommit[std::min(afterCommit.size() - 1, afterCommit.size() * 99 / 100)];
    }
    serverForPushes = nullptr;
}
BENCHMARK(BM_EventCommitToBytes)->UseRealTime()->Iterations(300);

// The app's memory while one request line of about 55 MB passes through it: an array of 900,000 strings of
// 56 bytes, within the server's limit of 1,000,000 values per line (a longer array is refused undecoded,
// which is not what is measured here). The figure is the peak resident size of this whole process (server
// and client, the client's copy of the line included) above what it held before the line.
void BM_HugeLinePeakMemory(benchmark::State& state) {
    const tarnwell::testing::TemporaryDirectory directory("bench");
    IPCServer server(IPCPaths::socketPath(directory.path().string()), std::make_shared<EchoHandler>());
    server.start();
    RawConnection client(server.socketPath());
    client.call("echo", JSONValue());
    constexpr std::int64_t elements = 900'000;
    const std::string element = "\"" + std::string(56, 'v') + "\"";
    std::string line = R"({"request":{"id":1,"method":"count","params":[)" + element;
    line.reserve(static_cast<std::size_t>(elements) * (element.size() + 1) + 100);
    for (std::int64_t index = 1; index < elements; ++index) line += "," + element;
    line += "]}}\n";
    const std::string expected = IPCEnvelope{IPCResponse{1, JSONValue(elements), std::nullopt}}.encodeLine();
    for (auto _ : state) {
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const std::int64_t before = processMemory("VmRSS");
        writeAll(client.descriptor, line);
        const std::string reply = readLine(client.descriptor, client.buffer) + "\n";
        if (reply != expected) {
            state.SkipWithError("the line was not counted");
            return;
        }
        state.counters["line_MB"] = static_cast<double>(line.size()) / 1e6;
        state.counters["peak_above_MB"] = static_cast<double>(processMemory("VmHWM") - before) / 1e6;
    }
}
BENCHMARK(BM_HugeLinePeakMemory)->Iterations(1)->UseRealTime();

}  // namespace
