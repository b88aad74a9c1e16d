// A session's start as an agent host sees it: start tarnwell-mcp against a running host, send initialize,
// the initialized notification and tools/list, and read both replies. Beside it, a small C program that
// connects to the same socket and writes the same reply bytes (the floor of starting any process for the
// job). With TARNWELL_BENCH_BASELINE_HELPER set, that helper is timed too. BM_ColdStartSideBySide starts
// them in turn, for ratios that hold on a busy machine.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>

#include "TarnwellCore/JSON/JSONReader.h"
#include "bench/support/RunningHost.h"

namespace {

using tarnwell::JSONValue;
using tarnwell::testing::ChildProcess;
using tarnwell::bench::timedProgram;
using tarnwell::bench::RunningHost;

const std::string sessionStart =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n"
    R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
    "\n";

// The two replies, in the order they came; a helper may answer the second request first.
struct Replies {
    std::optional<std::string> initialize;
    std::optional<std::string> tools;

    // Both replies answer their request with the helper's results.
    bool succeeded() const {
        if (!initialize || !tools) return false;
        try {
            JSONValue first = tarnwell::parseJSON(*initialize);
            JSONValue second = tarnwell::parseJSON(*tools);
            if (first.find("id") != nullptr && *first.find("id") == JSONValue(2)) std::swap(first, second);
            const JSONValue* server =
                first.find("result") ? first.find("result")->find("serverInfo") : nullptr;
            const JSONValue* list = second.find("result") ? second.find("result")->find("tools") : nullptr;
            return *first.find("id") == JSONValue(1) && server != nullptr &&
                   *server->find("name") == JSONValue("tarnwell") && *second.find("id") == JSONValue(2) &&
                   list != nullptr && list->arrayValue() != nullptr && list->arrayValue()->size() == 11;
        } catch (const std::exception&) {
            return false;
        }
    }
};

Replies startSession(const std::vector<std::string>& command, const std::string& socketPath) {
    ChildProcess child(command, {{"TARNWELL_MCP_SOCKET", socketPath}, {"TARNWELL_MCP_NO_LAUNCH", "1"}},
                       timedProgram());
    child.write(sessionStart);
    Replies replies;
    replies.initialize = child.readLine(std::chrono::seconds(30));
    replies.tools = child.readLine(std::chrono::seconds(30));
    return replies;
}

// One session: the seconds from the start of the process to the tools/list reply (the exit is not timed),
// or nothing after reporting to `state` why it failed.
std::optional<double> timedSession(benchmark::State& state, const std::vector<std::string>& command,
                                   const std::string& socketPath) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<ChildProcess> child;
    child.emplace(command,
                  std::map<std::string, std::string>{{"TARNWELL_MCP_SOCKET", socketPath}, {"TARNWELL_MCP_NO_LAUNCH", "1"}},
                  timedProgram());
    child->write(sessionStart);
    Replies replies;
    replies.initialize = child->readLine(std::chrono::seconds(30));
    replies.tools = child->readLine(std::chrono::seconds(30));
    const auto end = std::chrono::steady_clock::now();
    if (!replies.succeeded()) {
        state.SkipWithError("the session did not start with both replies");
        return std::nullopt;
    }
    child->closeInput();
    if (child->wait() != 0) {
        state.SkipWithError("the program did not exit with status 0");
        return std::nullopt;
    }
    return std::chrono::duration<double>(end - start).count();
}

void timeSessions(benchmark::State& state, const std::vector<std::string>& command,
                  const std::string& socketPath) {
    for (auto _ : state) {
        const auto seconds = timedSession(state, command, socketPath);
        if (!seconds) break;
        state.SetIterationTime(*seconds);
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The floor's replies: the real helper's own, written to a file in the host's data directory.
std::optional<std::string> floorReplies(benchmark::State& state, const RunningHost& host) {
    const Replies real = startSession({tarnwell::bench::builtHelper()}, host.socketPath());
    if (!real.succeeded()) {
        state.SkipWithError("the helper did not answer, so there are no replies to copy");
        return std::nullopt;
    }
    const std::string repliesPath = host.dataHome() + "/replies.jsonl";
    std::ofstream(repliesPath) << *real.initialize << "\n" << *real.tools << "\n";
    return repliesPath;
}

void helperColdStart(benchmark::State& state, const std::string& helperPath) {
    ::signal(SIGPIPE, SIG_IGN);
    RunningHost host;
    timeSessions(state, {helperPath}, host.socketPath());
}

void BM_HelperColdStart(benchmark::State& state) {
    helperColdStart(state, tarnwell::bench::builtHelper());
}
BENCHMARK(BM_HelperColdStart)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CFloorColdStart(benchmark::State& state) {
    ::signal(SIGPIPE, SIG_IGN);
    RunningHost host;
    // The floor writes what the real helper writes.
    const auto repliesPath = floorReplies(state, host);
    if (!repliesPath) return;
    timeSessions(state, {TARNWELL_BINARY_DIR "/bench/mcp-floor", *repliesPath}, host.socketPath());
}
BENCHMARK(BM_CFloorColdStart)->UseManualTime()->Unit(benchmark::kMillisecond);

// The helper, the floor and the baseline helper (when one is named) started in turn, one session each per
// iteration, so that a machine whose speed drifts during the run weighs on each of them alike. The counters
// are each program's median in milliseconds and the helpers' medians over the floor's.
void BM_ColdStartSideBySide(benchmark::State& state) {
    ::signal(SIGPIPE, SIG_IGN);
    RunningHost host;
    const auto repliesPath = floorReplies(state, host);
    if (!repliesPath) return;
    std::vector<std::pair<std::string, std::vector<std::string>>> programs = {
        {"helper", {tarnwell::bench::builtHelper()}},
        {"floor", {TARNWELL_BINARY_DIR "/bench/mcp-floor", *repliesPath}},
    };
    if (const auto baseline = tarnwell::bench::baselineHelper()) programs.push_back({"baseline", {*baseline}});
    std::vector<std::vector<double>> seconds(programs.size());
    for (auto _ : state) {
        double total = 0;
        for (std::size_t index = 0; index < programs.size(); ++index) {
            const auto taken = timedSession(state, programs[index].second, host.socketPath());
            if (!taken) return;
            seconds[index].push_back(*taken);
            total += *taken;
        }
        state.SetIterationTime(total);
    }
    const double floor = median(seconds[1]);
    for (std::size_t index = 0; index < programs.size(); ++index) {
        const double value = median(seconds[index]);
        state.counters[programs[index].first + "_ms"] = value * 1000;
        if (index != 1 && floor > 0) state.counters[programs[index].first + "/floor"] = value / floor;
    }
}
BENCHMARK(BM_ColdStartSideBySide)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

const bool baselineRegistered = [] {
    if (const auto baseline = tarnwell::bench::baselineHelper()) {
        benchmark::RegisterBenchmark(
            "BM_HelperColdStart/baseline",
            [path = *baseline](benchmark::State& state) { helperColdStart(state, path); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
