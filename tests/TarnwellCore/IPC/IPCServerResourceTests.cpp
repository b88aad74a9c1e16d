// The server under load and short of resources: threads, descriptors and memory stay bounded, and running
// out of one ends at most one connection or request.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>

#include "IPCServerHarness.h"
#include "TarnwellCore/IPC/IPCTransportError.h"

extern char** environ;

namespace tarnwell {
namespace {

using testing::RawClient;
using testing::requestLine;
using testing::ServerHarness;

std::size_t threadCount() {
    std::size_t count = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    while (auto* entry = ::readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(tasks);
    return count;
}

// Room for the 500 connections of a test: both ends live in this process.
void raiseDescriptorLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4096));
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(IPCServerResources, IdleConnectionsCostNoThreads) {
    raiseDescriptorLimit();
    IPCServer::Options options;
    options.quickWorkers = 1;  // so that the count cannot depend on how fast a worker turns idle
    ServerHarness harness(options);
    harness.server->start();
    std::vector<std::unique_ptr<RawClient>> clients;
    clients.push_back(std::make_unique<RawClient>(harness.socketPath));
    clients.back()->send(requestLine(1, "echo"));
    ASSERT_TRUE(clients.back()->readResponse());
    const std::size_t withOne = threadCount();

    while (clients.size() < 500) clients.push_back(std::make_unique<RawClient>(harness.socketPath));
    // Accepted in order: once the last one is answered, all 500 are open.
    clients.back()->send(requestLine(1, "echo"));
    ASSERT_TRUE(clients.back()->readResponse());
    EXPECT_EQ(threadCount(), withOne);
}

TEST(IPCServerResources, PipelinedSlowRequestsWaitInTheirConnectionWithoutStarvingOthers) {
    ServerHarness harness;
    harness.server->start();
    const std::size_t before = threadCount();
    RawClient busy(harness.socketPath);
    std::string burst;
    for (int id = 1; id <= 2000; ++id) burst += requestLine(id, "gate", "later") + "\n";
    testing::writeAllBytes(busy.descriptor, burst);
    IPCServer::Options defaults;
    ASSERT_TRUE(harness.handler->waitForStarted(static_cast<int>(defaults.maxRequestsInFlight)));

    // Another agent's quick request is answered while the slow ones hold their workers.
    RawClient other(harness.socketPath);
    other.send(requestLine(7, "echo", "quick"));
    EXPECT_EQ(other.readResponse(), (IPCResponse{7, JSONValue("quick"), std::nullopt}));
    const std::size_t bound = 1 + defaults.quickWorkers + defaults.slowWorkers;
    EXPECT_LE(threadCount(), before + bound);

    // None of the queued lines is lost.
    harness.handler->open("later");
    std::set<std::int64_t> answered;
    for (int index = 0; index < 2000; ++index) {
        auto response = busy.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->result, JSONValue("later"));
        answered.insert(response->id);
    }
    EXPECT_EQ(answered.size(), 2000u);
    EXPECT_LE(threadCount(), before + bound);
}

TEST(IPCServerResources, QuickRequestsPassWhileManySlowOnesAreInFlight) {
    ServerHarness harness;
    harness.server->start();
    std::vector<std::unique_ptr<RawClient>> agents;
    for (int agent = 0; agent < 10; ++agent) {
        agents.push_back(std::make_unique<RawClient>(harness.socketPath));
        for (int id = 1; id <= 10; ++id) agents.back()->send(requestLine(id, "block"));
    }
    // More slow requests than slow workers: some run, the rest wait for a worker.
    IPCServer::Options defaults;
    ASSERT_TRUE(harness.handler->waitForStarted(static_cast<int>(defaults.slowWorkers)));
    for (auto& agent : agents) {
        agent->send(requestLine(99, "echo", "list"));
        EXPECT_EQ(agent->readResponse(), (IPCResponse{99, JSONValue("list"), std::nullopt}));
    }
}

// Lines far beyond the budget for incoming lines, spread over several connections or in one line longer
// than the whole budget, are all read and answered, only more slowly.
TEST(IPCServerResources, TheLineBudgetSlowsReadingWithoutDroppingAnything) {
    struct Case {
        const char* name;
        int connections;
        int linesEach;
        std::size_t paramBytes;
    };
    for (const Case& testCase : {Case{"many lines", 4, 200, 1000}, Case{"one huge line", 1, 1, 100'000}}) {
        IPCServer::Options options;
        options.lineMemoryLimit = 16 << 10;
        ServerHarness harness(options);
        harness.server->start();
        std::vector<std::unique_ptr<RawClient>> clients;
        std::vector<std::thread> writers;
        for (int index = 0; index < testCase.connections; ++index) {
            clients.push_back(std::make_unique<RawClient>(harness.socketPath));
            std::string burst;
            for (int id = 1; id <= testCase.linesEach; ++id)
                burst += requestLine(id, "echo", std::string(testCase.paramBytes, 'p')) + "\n";
            writers.emplace_back([&, burst, descriptor = clients.back()->descriptor] {
                testing::writeAllBytes(descriptor, burst);
            });
        }
        for (auto& client : clients) {
            for (int index = 0; index < testCase.linesEach; ++index) {
                auto response = client->readResponse();
                ASSERT_TRUE(response) << testCase.name;
                EXPECT_EQ(response->result->stringValue()->size(), testCase.paramBytes) << testCase.name;
            }
        }
        for (auto& writer : writers) writer.join();
    }
}

TEST(IPCServerResources, ALineThatWouldDecodeIntoTooManyValuesIsRefusedUndecoded) {
    IPCServer::Options options;
    options.maxValuesPerLine = 1000;
    ServerHarness harness(options);
    harness.server->start();
    RawClient client(harness.socketPath);
    std::string elements;
    for (int index = 0; index < 5000; ++index) elements += index == 0 ? "0" : ",0";
    client.send(R"({"request":{"method":"echo","params":[)" + elements + R"(],"id":41}})");
    auto refused = client.readResponse();
    ASSERT_TRUE(refused && refused->error);
    EXPECT_EQ(refused->id, 41);
    EXPECT_EQ(refused->error->code(), -32600);
    EXPECT_EQ(refused->error->message().rfind("Invalid request: ", 0), 0u);
    // Without an id there is no one to answer; the connection stays open either way.
    client.send(R"({"request":{"method":"echo","params":[)" + elements + R"(]}})");
    client.send(requestLine(42, "echo", "still here"));
    EXPECT_EQ(client.readResponse(), (IPCResponse{42, JSONValue("still here"), std::nullopt}));
}

// Run in a child process by the test below: a server whose process may open only a few descriptors.
TEST(IPCServerResources, LimitedServerChild) {
    const char* socketPath = std::getenv("TW_IPC_LIMITED_SERVER");
    const char* readyDescriptor = std::getenv("TW_IPC_READY_FD");
    if (socketPath == nullptr || readyDescriptor == nullptr) GTEST_SKIP() << "runs only as a child";
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    IPCServer server(socketPath, std::make_shared<testing::TestHandler>());
    server.start();
    char byte = 1;
    ASSERT_EQ(::write(std::atoi(readyDescriptor), &byte, 1), 1);
    ::close(std::atoi(readyDescriptor));
    for (;;) ::pause();
}

TEST(IPCServerResources, RunningOutOfDescriptorsEndsNoConnectionAndPasses) {
    testing::TemporaryDirectory directory;
    const std::string socketPath = directory.file("limited.sock");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::vector<std::string> environment = {"TW_IPC_LIMITED_SERVER=" + socketPath,
                                            "TW_IPC_READY_FD=" + std::to_string(ready[1])};
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=IPCServerResources.LimitedServerChild";
    char* argv[] = {program.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    RawClient first(socketPath);
    first.send(requestLine(1, "echo", "before"));
    ASSERT_TRUE(first.readResponse());

    // Connect until the server can take no more: its descriptors run out, then the listen backlog fills.
    std::vector<int> crowd;
    for (;;) {
        try {
            crowd.push_back(LineConnection::connect(socketPath, std::chrono::milliseconds(300)));
        } catch (const IPCTransportError&) {
            break;
        }
        ASSERT_LT(crowd.size(), 1000u) << "the server never ran out of descriptors";
    }
    first.send(requestLine(2, "echo", "during"));
    EXPECT_EQ(first.readResponse(), (IPCResponse{2, JSONValue("during"), std::nullopt}));

    for (int descriptor : crowd) ::close(descriptor);
    RawClient later(socketPath);
    later.send(requestLine(3, "echo", "after"));
    EXPECT_EQ(later.readResponse(), (IPCResponse{3, JSONValue("after"), std::nullopt}));

    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the server process ended";
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
}

}  // namespace
}  // namespace tarnwell
