// The server under load and short of resources: threads, descriptors and memory stay bounded, and running
// out of one ends at most one connection or request.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <iostream>
#include <set>

#include "IPCServerHarness.h"
#include "TarnwellCore/IPC/IPCTransportError.h"
#include "tests/support/ConnectionFlood.h"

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

// Lines far beyond the budget for incoming lines, spread over several connections whose requests wait
// or in one line longer than the whole budget, are all read and answered; meanwhile the memory they hold
// stays within the budget, give or take the one read (64 KiB) admitted below it, and a line longer than
// the budget may finish.
TEST(IPCServerResources, TheLineBudgetBoundsTheMemoryOfIncomingLinesWithoutDroppingAny) {
    struct Case {
        const char* name;
        int connections;
        int linesEach;
        std::size_t paramBytes;
        // Requests wait until every line has been written, so unread lines pile up in the server.
        bool held;
    };
    constexpr std::int64_t limit = 16 << 10;
    constexpr std::int64_t oneRead = 64 << 10;
    for (const Case& testCase :
         {Case{"many waiting lines", 4, 200, 1000, true}, Case{"one huge line", 1, 1, 100'000, false}}) {
        IPCServer::Options options;
        options.lineMemoryLimit = limit;
        ServerHarness harness(options);
        harness.server->start();
        const std::string param(testCase.paramBytes, 'p');
        std::vector<std::unique_ptr<RawClient>> clients;
        std::vector<std::thread> writers;
        std::size_t longestLine = 0;
        for (int index = 0; index < testCase.connections; ++index) {
            clients.push_back(std::make_unique<RawClient>(harness.socketPath));
            std::string burst;
            for (int id = 1; id <= testCase.linesEach; ++id) {
                std::string line = requestLine(id, testCase.held ? "hold" : "echo", param) + "\n";
                longestLine = std::max(longestLine, line.size());
                burst += line;
            }
            writers.emplace_back([&, burst, descriptor = clients.back()->descriptor] {
                testing::writeAllBytes(descriptor, burst);
            });
        }
        if (testCase.held) {
            // Every quick worker holds a request; the other lines wait, read or unread.
            ASSERT_TRUE(harness.handler->waitForStarted(static_cast<int>(options.quickWorkers)))
                << testCase.name;
            // Then the server reads what it will; once its memory stops growing the requests may go on.
            std::int64_t seen = -1;
            for (int quiet = 0, round = 0; quiet < 4 && round < 100; ++round) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                const std::int64_t peak = harness.server->peakLineMemory();
                quiet = peak == seen ? quiet + 1 : 0;
                seen = peak;
            }
            harness.handler->open(param);
        }
        for (auto& client : clients) {
            for (int index = 0; index < testCase.linesEach; ++index) {
                auto response = client->readResponse();
                ASSERT_TRUE(response) << testCase.name;
                EXPECT_EQ(response->result->stringValue()->size(), testCase.paramBytes) << testCase.name;
            }
        }
        for (auto& writer : writers) writer.join();
        const std::int64_t bound =
            std::max<std::int64_t>(limit, static_cast<std::int64_t>(longestLine)) + oneRead;
        EXPECT_GT(harness.server->peakLineMemory(), 0) << testCase.name;
        EXPECT_LE(harness.server->peakLineMemory(), bound) << testCase.name;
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

// The test handler plus "spare": how many of 16 descriptors the process can still open at this moment.
class DescriptorProbeHandler : public testing::TestHandler {
  public:
    JSONValue handle(const std::string& method, const JSONValue& params, IPCConnectionID connection,
                     std::stop_token stop) override {
        if (method != "spare") return TestHandler::handle(method, params, connection, stop);
        std::vector<int> opened;
        while (opened.size() < 16) {
            int descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (descriptor < 0) break;
            opened.push_back(descriptor);
        }
        for (int descriptor : opened) ::close(descriptor);
        return static_cast<std::int64_t>(opened.size());
    }
};

// The child process of the test below: a server whose process may open only 64 descriptors. It holds what
// a started program would (the descriptors not marked close-on-exec), keeps the one it reports ready on,
// serves until it is killed, and ends with a status of its own when it cannot start. Forked rather than
// started as a test of this program, so it is no test of its own.
[[noreturn]] void serveWithFewDescriptors(const std::string& socketPath, int ready) {
    std::vector<int> closedOnExec;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(folder)) {
            const int descriptor = std::atoi(entry->d_name);
            if (descriptor <= 2 || descriptor == ready || descriptor == ::dirfd(folder)) continue;
            const int flags = ::fcntl(descriptor, F_GETFD);
            if (flags >= 0 && (flags & FD_CLOEXEC) != 0) closedOnExec.push_back(descriptor);
        }
        ::closedir(folder);
    }
    for (int descriptor : closedOnExec) ::close(descriptor);
    // A test that fails part-way leaves no server behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
    try {
        IPCServer server(socketPath, std::make_shared<DescriptorProbeHandler>());
        server.start();
        const char byte = 1;
        if (::write(ready, &byte, 1) != 1) ::_exit(4);
        ::close(ready);
        for (;;) ::pause();
    } catch (...) {
        ::_exit(5);
    }
}

// Past its share of the open-file limit the server refuses connections at once instead of accepting until
// the table is full, so the process keeps descriptors for everything else it does.
TEST(IPCServerResources, ConnectionsPastTheDescriptorShareAreRefusedAndTheRestOfTheProcessKeepsSome) {
    testing::TemporaryDirectory directory;
    const std::string socketPath = directory.file("limited.sock");
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) serveWithFewDescriptors(socketPath, ready[1]);
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the server process didn't start";
    ::close(ready[0]);

    RawClient first(socketPath);
    first.send(requestLine(1, "echo", "before"));
    ASSERT_TRUE(first.readResponse());

    // Far more connections than the process has descriptors.
    std::vector<int> crowd;
    while (crowd.size() < 100) {
        try {
            crowd.push_back(LineConnection::connect(socketPath, std::chrono::seconds(2)));
        } catch (const IPCTransportError& error) {
            ADD_FAILURE() << "connection " << crowd.size() << " waited unaccepted: " << error.what();
            break;
        }
    }
    const testing::FloodOutcome outcome =
        testing::sendToEach(crowd, requestLine(1, "echo", "crowd") + "\n", std::chrono::seconds(20));
    std::cout << "connections held with 64 descriptors: " << outcome.answered << " of " << crowd.size()
              << "\n";
    EXPECT_EQ(outcome.neither, 0u) << "connections neither served nor refused";
    EXPECT_GT(outcome.answered, 0u);
    EXPECT_GT(outcome.ended, 0u);

    first.send(requestLine(2, "spare"));
    EXPECT_EQ(first.readResponse(), (IPCResponse{2, JSONValue(16), std::nullopt}))
        << "the server left the process too few descriptors";
    first.send(requestLine(3, "echo", "during"));
    EXPECT_EQ(first.readResponse(), (IPCResponse{3, JSONValue("during"), std::nullopt}));

    for (int descriptor : crowd) ::close(descriptor);
    // The server notices the closes on its own time; a new client is served once room is back. Until then
    // it is refused, and may be closed before its line is even sent.
    std::optional<IPCResponse> later;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!later && std::chrono::steady_clock::now() < deadline) {
        RawClient client(socketPath);
        if (client.trySend(requestLine(4, "echo", "after"))) later = client.readResponse();
    }
    EXPECT_EQ(later, (IPCResponse{4, JSONValue("after"), std::nullopt}));

    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the server process ended";
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
}

// A cap set in the options: the connections past it see the end of the stream at once, the others are
// served, and room comes back as connections close.
TEST(IPCServerResources, ConnectionsPastTheCapAreClosedAtOnce) {
    IPCServer::Options options;
    options.maxConnections = 3;
    ServerHarness harness(options);
    harness.server->start();
    std::vector<std::unique_ptr<RawClient>> held;
    for (int index = 0; index < 3; ++index) {
        held.push_back(std::make_unique<RawClient>(harness.socketPath));
        held.back()->send(requestLine(index, "echo"));
        ASSERT_TRUE(held.back()->readResponse());
    }
    RawClient refused(harness.socketPath);
    pollfd ended{refused.descriptor, POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, 10'000), 1) << "the connection past the cap stayed open";
    EXPECT_TRUE(refused.readsEndOfStream());
    for (auto& client : held) {
        client->send(requestLine(9, "echo", "still"));
        EXPECT_EQ(client->readResponse(), (IPCResponse{9, JSONValue("still"), std::nullopt}));
    }
    held.pop_back();
    ASSERT_TRUE(harness.waitForDisconnects(1));
    RawClient admitted(harness.socketPath);
    admitted.send(requestLine(10, "echo", "in"));
    EXPECT_EQ(admitted.readResponse(), (IPCResponse{10, JSONValue("in"), std::nullopt}));
}

// Peers that never read hold what is pushed to them; together they may hold only the budget for unsent
// bytes. Those holding the most are ended first (here connection 1 gets every push, connection k every
// k-th), and a peer that reads keeps its connection and gets every push.
TEST(IPCServerResources, PeersThatDoNotReadAreEndedLargestFirstWhileAReaderGetsEveryPush) {
    IPCServer::Options options;
    options.unsentMemoryLimit = 4 << 20;
    ServerHarness harness(options);
    harness.server->start();
    constexpr std::uint64_t nonReaders = 8;
    constexpr std::uint64_t readerID = nonReaders + 1;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (std::uint64_t id = 1; id <= readerID; ++id) {
        clients.push_back(std::make_unique<RawClient>(harness.socketPath));
        clients.back()->send(requestLine(1, "echo"));
        ASSERT_TRUE(clients.back()->readResponse());  // accepted in order: ids 1 to 9
    }
    constexpr int rounds = 300;
    const std::string body(64 << 10, 'e');
    testing::Monitor progress;
    int received = 0;
    std::jthread reader([&] {
        RawClient& client = *clients.back();
        for (int round = 0; round < rounds; ++round) {
            auto line = testing::readLine(client.descriptor, client.pending);
            if (!line) return;
            const JSONValue pushed = std::get<IPCPush>(IPCEnvelope::decodeLine(*line).message).payload;
            if (pushed.find("round")->intValue() != round) return;
            progress.update([&] { ++received; });
        }
    });
    for (int round = 0; round < rounds; ++round) {
        const JSONValue payload = JSONValue::object({{"round", round}, {"body", body}});
        for (std::uint64_t id = 1; id <= nonReaders; ++id) {
            if (round % id == 0) harness.server->push("event", payload, IPCConnectionID{id});
        }
        EXPECT_TRUE(harness.server->push("event", payload, IPCConnectionID{readerID}));
        // The reader may lag a few pushes behind, no more.
        ASSERT_TRUE(progress.waitUntil([&] { return received >= round - 8; })) << "round " << round;
    }
    reader.join();
    EXPECT_EQ(received, rounds);
    EXPECT_LE(harness.server->peakUnsentMemory(), options.unsentMemoryLimit);
    // Ended largest first, and never the reader.
    const auto ended = harness.disconnectedIDs();
    ASSERT_FALSE(ended.empty());
    for (std::size_t index = 0; index < ended.size(); ++index) EXPECT_EQ(ended[index], index + 1);
}

}  // namespace
}  // namespace tarnwell
