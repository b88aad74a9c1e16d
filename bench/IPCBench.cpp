// Request round trips and push throughput over a real Unix socket.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "TarnwellCore/IPC/IPCClient.h"
#include "TarnwellCore/IPC/IPCHandler.h"
#include "TarnwellCore/IPC/IPCPaths.h"
#include "TarnwellCore/IPC/IPCServer.h"

namespace {

using namespace tarnwell;

class EchoHandler : public IPCHandler {
  public:
    JSONValue handle(const std::string&, const JSONValue& params, IPCConnectionID, std::stop_token) override {
        return params;
    }
};

struct Fixture {
    Fixture() {
        std::string pattern = "/tmp/tw-bench-XXXXXX";
        directory = ::mkdtemp(pattern.data());
        server =
            std::make_unique<IPCServer>(IPCPaths::socketPath(directory), std::make_shared<EchoHandler>());
        server->start();
        client = IPCClient::connect(server->socketPath(), std::chrono::seconds(5));
    }
    ~Fixture() {
        client.reset();
        server.reset();
        std::filesystem::remove_all(directory);
    }
    std::string directory;
    std::unique_ptr<IPCServer> server;
    std::shared_ptr<IPCClient> client;
};

JSONValue samplePayload() {
    return JSONValue::object({{"watch_id", "3F2504E0-4F89-11D3-9A0C-0305E82C3301"},
                              {"seq", 123456},
                              {"url", "https://github.com/owner/repo/pull/42"},
                              {"body", std::string(200, 'x')}});
}

void BM_RequestRoundTrip(benchmark::State& state) {
    Fixture fixture;
    JSONValue params = samplePayload();
    for (auto _ : state) benchmark::DoNotOptimize(fixture.client->call("echo", params));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestRoundTrip)->UseRealTime();

void BM_PushThroughput(benchmark::State& state) {
    Fixture fixture;
    // The connection's id: the first one accepted.
    fixture.client->call("echo", JSONValue());
    JSONValue payload = samplePayload();
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int index = 0; index < batch; ++index)
            fixture.server->push("event", payload, IPCConnectionID{1});
        for (int index = 0; index < batch; ++index) benchmark::DoNotOptimize(fixture.client->nextPush());
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PushThroughput)->Arg(1000)->UseRealTime();

}  // namespace
