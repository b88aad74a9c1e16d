// One tools/call round trip: agent -> tarnwell-mcp -> app socket -> headless host -> back, over pipes and the
// Unix socket, with the real helper and host programs. Beside it, the floor of the agent's side alone: the
// same request line through `cat`. With TARNWELL_BENCH_BASELINE_HELPER set, that helper is timed too.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <string>

#include "TarnwellCore/JSON/JSONReader.h"
#include "bench/support/RunningHost.h"

namespace {

using tarnwell::JSONValue;
using tarnwell::testing::ChildProcess;
using tarnwell::bench::timedProgram;
using tarnwell::bench::RunningHost;

std::string requestLine(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"list_watches","arguments":{}}})";
}

// A reply counts only when it answers `id` with a tool result that is not an error.
bool isSuccess(const std::optional<std::string>& line, int id) {
    if (!line) return false;
    try {
        const JSONValue reply = tarnwell::parseJSON(*line);
        const JSONValue* result = reply.find("result");
        return reply.find("id") != nullptr && *reply.find("id") == JSONValue(id) && result != nullptr &&
               result->find("content") != nullptr && result->find("isError") == nullptr;
    } catch (const std::exception&) {
        return false;
    }
}

void toolCallRoundTrip(benchmark::State& state, const std::string& helperPath) {
    ::signal(SIGPIPE, SIG_IGN);
    RunningHost host;
    ChildProcess helper({helperPath}, {{"TARNWELL_MCP_SOCKET", host.socketPath()}, {"TARNWELL_MCP_NO_LAUNCH", "1"}},
                        timedProgram());
    // One untimed call, so connecting and first-use costs stay out of the figure.
    helper.writeLine(requestLine(0));
    if (!isSuccess(helper.readLine(std::chrono::seconds(30)), 0)) {
        state.SkipWithError("the helper did not answer the first call with a result");
        return;
    }
    int id = 0;
    for (auto _ : state) {
        helper.writeLine(requestLine(++id));
        const auto reply = helper.readLine(std::chrono::seconds(30));
        if (!isSuccess(reply, id)) {
            state.SkipWithError(("not a successful reply: " + reply.value_or("(none)")).c_str());
            break;
        }
    }
}

void BM_ToolCallRoundTrip(benchmark::State& state) {
    toolCallRoundTrip(state, tarnwell::bench::builtHelper());
}
BENCHMARK(BM_ToolCallRoundTrip)->Unit(benchmark::kMicrosecond);

// The agent's pipes and one process hop with nothing behind them: the least a helper could cost.
void BM_CatFloor(benchmark::State& state) {
    ChildProcess cat({"/bin/cat"}, {}, timedProgram());
    const std::string line = requestLine(1);
    for (auto _ : state) {
        cat.writeLine(line);
        const auto echoed = cat.readLine(std::chrono::seconds(30));
        if (echoed != line) {
            state.SkipWithError("cat did not echo the line");
            break;
        }
    }
}
BENCHMARK(BM_CatFloor)->Unit(benchmark::kMicrosecond);

const bool baselineRegistered = [] {
    if (const auto baseline = tarnwell::bench::baselineHelper()) {
        benchmark::RegisterBenchmark("BM_ToolCallRoundTrip/baseline", [path = *baseline](
                                                                          benchmark::State& state) {
            toolCallRoundTrip(state, path);
        })->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace
