/*
 * Drives a socket server from the client's side and checks what comes back: replies, pushes, the
 * end of the stream, disconnect reports, and the files left on disk. Tests usually start a
 * harness, connect raw clients, send one JSON request per line and compare decoded responses,
 * while the shared test handler lets them hold a request open and release it by name. Silence is
 * tested by order: a final request with a known answer follows the lines that must get none.
 * Waiting until the handler has started a request comes before any step that depends on it
 * running. The tests on folders, locks and peers set up files, child processes or user ids
 * themselves before they start or connect to a server.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <map>

#include "IPCServerHarness.h"
#include "TarnwellCore/IPC/IPCMessages.h"
#include "TarnwellCore/IPC/IPCPaths.h"
#include "TarnwellCore/IPC/IPCTransportError.h"
#include "TarnwellCore/IPCServer/IPCServer.h"

namespace tarnwell {
namespace {

using testing::RawClient;
using testing::requestLine;
using testing::ServerHarness;
using testing::TemporaryDirectory;
using testing::TestHandler;

// Uses lstat, so a link would be judged itself and not its target. The mask drops the file type
// bits: a socket's 0140600 becomes 0600. A failed call is recorded as a test failure and yields 0,
// because the struct starts zeroed.
mode_t modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// A dangling link counts as existing, since lstat doesn't follow it. Any failure of the call, not
// just a missing file, reads as absent.
bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Eleven lines go out and three answers are read: ids 1, 5 and 100. A reply to one of the silent
// lines would take the place of an expected one and fail the comparison.
TEST(IPCServer, AnswersOnlyWhatItCanAttributeToARequest) {
    ServerHarness harness;
    harness.server->start();
    RawClient client(harness.socketPath);
    client.send("");
    client.send(" \t\r");
    client.send("{}");
    client.send("not json");
    client.send(R"({"request":{"id":2.5,"method":"echo"}})");
    // This number is too small for a double and would round to 0, yet the line must not be
    // answered as if its id were 0.
    client.send(R"({"request":{"id":1e-400,"method":"echo"}})");
    // Two kinds of message in one line make it invalid, but the request part still holds a usable
    // id, so the refusal goes out under 1.
    client.send(R"({"request":{"id":1,"method":"echo"},"push":{"topic":"t","payload":1}})");
    client.send(R"({"request":{"id":5}})");
    client.send(R"({"response":{"id":9,"result":1}})");
    client.send(R"({"push":{"topic":"x","payload":null}})");
    client.send(requestLine(100, "echo", "end"));

    auto first = client.readResponse();
    ASSERT_TRUE(first && first->error);
    EXPECT_EQ(first->id, 1);
    EXPECT_EQ(first->error->code(), -32600);
    EXPECT_EQ(
        first->error->message(),
        R"(Invalid request: Expected exactly one of request, response, push; found ["request", "push"])");
    auto second = client.readResponse();
    ASSERT_TRUE(second && second->error);
    EXPECT_EQ(second->id, 5);
    EXPECT_EQ(second->error->code(), -32600);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the wording free.
    EXPECT_EQ(second->error->message().rfind("Invalid request: ", 0), 0u);
    auto last = client.readResponse();
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, (IPCResponse{100, JSONValue("end"), std::nullopt}));
}

// A line that is not JSON at all, but shows its id plainly, is answered under that id: the client is waiting
// for it. One whose id itself is unreadable gets no answer.
TEST(IPCServer, AnswersALineThatIsNotJSONUnderTheIDItShows) {
    ServerHarness harness;
    harness.server->start();
    RawClient client(harness.socketPath);
    // 600 nested arrays, past the 512 levels named in the expected reason.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    struct Case {
        std::int64_t id;
        std::string line;
        std::string reason;
    };
    // The id stands intact before the broken part in each line. 1e400 is beyond the largest
    // double, about 1.8e308, and the last case shows that a minus sign in the id is kept.
    const std::vector<Case> cases = {
        {1, R"({"request":{"id":1,"method":"echo","params":NaN}})", "The data is not valid JSON: "},
        {2, R"({"request":{"id":2,"method":"echo","params":{"after":1e400}}})", "number overflow"},
        {3, R"({"request":{"id":3,"method":"echo","params":)" + deep + "}}",
         "nesting is deeper than 512 levels"},
        {-4, R"({"request":{"id":-4,"method":"echo","params":[1,]}})", "The data is not valid JSON: "},
    };
    for (const auto& testCase : cases) client.send(testCase.line);
    // Here the id is the number that overflows, so no answer may come and the next one read after
    // the four cases must be 100.
    client.send(R"({"request":{"id":1e400,"method":"echo","params":NaN}})");
    client.send(requestLine(100, "echo", "end"));

    // Refusals are expected in the order the lines were sent, so the ids must come back as 1, 2,
    // 3, -4.
    for (const auto& testCase : cases) {
        auto response = client.readResponse();
        ASSERT_TRUE(response && response->error) << testCase.line;
        EXPECT_EQ(response->id, testCase.id);
        EXPECT_EQ(response->error->code(), -32600);
        EXPECT_EQ(response->error->message().rfind("Invalid request: The data is not valid JSON: ", 0), 0u)
            << response->error->message();
        EXPECT_NE(response->error->message().find(testCase.reason), std::string::npos)
            << response->error->message();
    }
    auto last = client.readResponse();
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, (IPCResponse{100, JSONValue("end"), std::nullopt}));
}

TEST(IPCServer, TurnsHandlerOutcomesIntoResponses) {
    ServerHarness harness;
    harness.server->start();
    RawClient client(harness.socketPath);
    struct Case {
        std::string method;
        IPCResponse expected;
    };
    // The id differs per case, so a reply meant for another case can't compare equal. All methods
    // get the same params, and only echo is expected to return them. An error with its own code
    // keeps it, a plain failure becomes -1, and the server's own refusals use the JSON-RPC codes
    // for internal error and unknown method.
    std::vector<Case> cases = {
        {"echo", {1, JSONValue::object({{"url", "https://a/b"}}), std::nullopt}},
        {"fail", {2, std::nullopt, IPCError(1, "boom")}},
        {"plain", {3, std::nullopt, IPCError(-1, "plain failure")}},
        {"nan", {4, std::nullopt, IPCError(-32603, "The result could not be encoded as JSON")}},
        {"missing", {5, std::nullopt, IPCError(-32601, "Unknown method")}},
    };
    // One at a time: responses come in completion order.
    for (const auto& testCase : cases) {
        client.send(
            requestLine(testCase.expected.id, testCase.method, JSONValue::object({{"url", "https://a/b"}})));
        auto response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(*response, testCase.expected) << testCase.method;
    }
}

TEST(IPCServer, RespondsInCompletionOrder) {
    ServerHarness harness;
    harness.server->start();
    RawClient client(harness.socketPath);
    client.send(requestLine(1, "gate", "a"));
    client.send(requestLine(2, "gate", "b"));
    // Both must be running before either gate opens; otherwise the reply to 2 could come first
    // merely because 1 had not begun.
    ASSERT_TRUE(harness.handler->waitForStarted(2));
    harness.handler->open("b");
    EXPECT_EQ(client.readResponse(), (IPCResponse{2, JSONValue("b"), std::nullopt}));
    harness.handler->open("a");
    EXPECT_EQ(client.readResponse(), (IPCResponse{1, JSONValue("a"), std::nullopt}));
}

// An immediate method is answered by the I/O thread even while every quick worker is taken, yet it never
// overtakes its own connection's earlier lines nor exceeds the connection's cap.
TEST(IPCServer, ImmediateMethodsSkipTheWorkersButKeepTheirConnectionsRules) {
    IPCServer::Options options;
    // With a single quick worker, one held request is enough to occupy them all.
    options.quickWorkers = 1;
    // A cap of 1 means that request 1 alone fills its connection's allowance, so the next line
    // there has to wait even though it needs no worker.
    options.maxRequestsInFlight = 1;
    ServerHarness harness(options);
    harness.server->start();
    RawClient holding(harness.socketPath);
    holding.send(requestLine(1, "hold", "a"));
    ASSERT_TRUE(harness.handler->waitForStarted(1));

    RawClient other(harness.socketPath);
    other.send(requestLine(5, "now", "x"));
    // The worker is still held by request 1, so this reply can't have come from it.
    EXPECT_EQ(other.readResponse(), (IPCResponse{5, JSONValue("x"), std::nullopt}));

    holding.send(requestLine(2, "now", "y"));
    harness.handler->open("a");
    EXPECT_EQ(holding.readResponse(), (IPCResponse{1, JSONValue("a"), std::nullopt}));
    EXPECT_EQ(holding.readResponse(), (IPCResponse{2, JSONValue("y"), std::nullopt}));
}

// A method answered when ready is answered by the I/O thread while the only quick worker is held, unless
// the handler declines it or it would overtake its connection's earlier lines; then a worker answers it.
TEST(IPCServer, MethodsAnsweredWhenReadyFallBackToAWorker) {
    IPCServer::Options options;
    options.quickWorkers = 1;
    // With a cap of 2, the second client can have request 4 waiting for the worker and still get 5
    // answered, while on the first client requests 1 and 6 fill the cap and 7 has to wait behind
    // them.
    options.maxRequestsInFlight = 2;
    ServerHarness harness(options);
    harness.server->start();
    RawClient holding(harness.socketPath);
    holding.send(requestLine(1, "hold", "a"));
    ASSERT_TRUE(harness.handler->waitForStarted(1));

    RawClient other(harness.socketPath);
    other.send(requestLine(2, "ready", "yes"));
    // The result tells the path taken: "at once" for an answer given without a worker, "worker"
    // for the fallback.
    EXPECT_EQ(other.readResponse(), (IPCResponse{2, JSONValue("at once"), std::nullopt}));
    other.send(requestLine(3, "ready", "bad"));
    // An error on the immediate path is a final answer with its own code, not a reason to fall
    // back to a worker.
    EXPECT_EQ(other.readResponse(), (IPCResponse{3, std::nullopt, IPCError(7, "refused at once")}));
    // Declined: it waits for the worker, and a later immediate line of the same connection passes it.
    other.send(requestLine(4, "ready", "no"));
    other.send(requestLine(5, "now", "x"));
    EXPECT_EQ(other.readResponse(), (IPCResponse{5, JSONValue("x"), std::nullopt}));

    // Behind a line of its connection that waits for the cap, it is not tried at once: a line after it that
    // is answered as it arrives (it does not decode) comes back first.
    holding.send(requestLine(6, "hold", "b"));
    holding.send(requestLine(7, "ready", "yes"));
    holding.send(R"({"request":{"id":8}})");
    auto refused = holding.readResponse();
    ASSERT_TRUE(refused && refused->error);
    EXPECT_EQ(refused->id, 8);
    harness.handler->open("a");
    harness.handler->open("b");
    // Collected by id, so the order in which 1, 6 and 7 finish doesn't matter. Should one id come
    // twice, another is missing among the three, and at() throws.
    std::map<std::int64_t, IPCResponse> answers;
    for (int index = 0; index < 3; ++index) {
        auto response = holding.readResponse();
        ASSERT_TRUE(response);
        answers.emplace(response->id, *response);
    }
    EXPECT_EQ(answers.at(1).result, JSONValue("a"));
    EXPECT_EQ(answers.at(6).result, JSONValue("b"));
    EXPECT_EQ(answers.at(7).result, JSONValue("worker"));
    // Request 4 was declined and queued while the worker was held, so it can be answered only
    // after gate "a" has opened.
    EXPECT_EQ(other.readResponse(), (IPCResponse{4, JSONValue("worker"), std::nullopt}));
}

TEST(IPCServer, AClosedConnectionCancelsItsRequestsAndIsReportedOnce) {
    ServerHarness harness;
    harness.server->start();
    {
        // The inner scope ends the client's life, and with it the connection, while the request is
        // still blocked.
        RawClient client(harness.socketPath);
        client.send(requestLine(1, "block"));
        // Without this wait the connection could close before the handler had the request, and
        // there would be nothing running to cancel.
        ASSERT_TRUE(harness.handler->waitForStarted(1));
    }
    ASSERT_TRUE(harness.handler->waitForCancelled(1));
    ASSERT_TRUE(harness.waitForDisconnects(1));
    // Stopping after the disconnect was reported gives the server a chance to report the same
    // connection again; the list must still hold a single 1.
    harness.server->stop();
    EXPECT_EQ(harness.disconnectedIDs(), std::vector<std::uint64_t>{1});
}

// A request that the server's stop cancels is never answered, however long its cancelling takes: its
// client sees only the end of the stream, as it would had the app been killed, and never an error that
// reads as the request's own outcome.
TEST(IPCServer, ARequestCancelledByTheStopIsNeverAnswered) {
    ServerHarness harness;
    harness.server->start();
    RawClient client(harness.socketPath);
    client.send(requestLine(1, "linger"));
    ASSERT_TRUE(harness.handler->waitForStarted(1));
    harness.server->stop();
    // Waits until the handler has seen the cancellation, so that the read below covers a request
    // that was really cancelled and not one still running untouched.
    ASSERT_TRUE(harness.handler->waitForCancelled(1));
    EXPECT_EQ(testing::readLine(client.descriptor, client.pending), std::nullopt);
}

TEST(IPCServer, StopClosesAndReportsEveryConnection) {
    ServerHarness harness;
    harness.server->start();
    RawClient first(harness.socketPath);
    RawClient second(harness.socketPath);
    first.send(requestLine(1, "block"));
    second.send(requestLine(1, "echo"));
    ASSERT_TRUE(second.readResponse());  // both accepted
    // Two requests were sent in all, so a count of 2 means the blocked one has started too, not
    // just the echo.
    ASSERT_TRUE(harness.handler->waitForStarted(2));
    harness.server->stop();
    EXPECT_TRUE(first.readsEndOfStream());
    EXPECT_TRUE(second.readsEndOfStream());
    ASSERT_TRUE(harness.waitForDisconnects(2));
    auto ids = harness.disconnectedIDs();
    // The order in which the two closings are reported isn't fixed, so the ids are sorted before
    // comparing.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2}));
    // Just one cancellation is expected, because the echo had already finished before the stop.
    EXPECT_TRUE(harness.handler->waitForCancelled(1));
}

TEST(IPCServer, PushesReachOnlyOpenConnections) {
    ServerHarness harness;
    harness.server->start();
    RawClient client(harness.socketPath);
    // A completed exchange shows that the connection is accepted and has its id, 1. A push sent
    // earlier could find no such connection.
    client.send(requestLine(1, "echo"));
    ASSERT_TRUE(client.readResponse());
    harness.server->push("event", JSONValue::object({{"seq", 4}}), IPCConnectionID{99});
    // Infinity has no form in JSON, so this push can't be encoded. It must vanish without leaving
    // half a line or ending the connection.
    harness.server->push("event", JSONValue::array({std::numeric_limits<double>::infinity()}),
                         IPCConnectionID{1});
    harness.server->push("event", JSONValue::object({{"seq", 5}}), IPCConnectionID{1});
    // The first line to arrive must be the one with seq 5, which shows that neither push before it
    // reached this client.
    auto line = testing::readLine(client.descriptor, client.pending);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, R"({"push":{"payload":{"seq":5},"topic":"event"}})");
}

// One payload pushed to many connections is encoded once; the reused line must still be exactly the push
// asked for, whatever changed between two pushes.
TEST(IPCServer, PushLinesMatchEachPushWhenAPayloadGoesToManyConnections) {
    ServerHarness harness;
    harness.server->start();
    RawClient first(harness.socketPath);
    RawClient second(harness.socketPath);
    for (auto* client : {&first, &second}) {
        client->send(requestLine(1, "echo"));
        ASSERT_TRUE(client->readResponse());
    }
    const JSONValue event = JSONValue::object({{"seq", 6}, {"url", "https://x/y"}});
    // Equal to the event but a separate object, so the second push below tests a payload that
    // matches by content.
    const JSONValue copy = event;
    struct Push {
        std::string topic;
        JSONValue payload;
        std::uint64_t to;
        std::string expected;
    };
    // Neighbouring rows differ in receiver, topic, payload or kind of payload, so a line reused
    // when it no longer fits shows up as a mismatch. Rows 1 and 2 must give the same bytes; row 3
    // keeps the payload and changes the topic; the last two send different texts under one topic
    // to one client.
    const std::vector<Push> pushes = {
        {"event", event, 1, R"({"push":{"payload":{"seq":6,"url":"https:\/\/x\/y"},"topic":"event"}})"},
        {"event", copy, 2, R"({"push":{"payload":{"seq":6,"url":"https:\/\/x\/y"},"topic":"event"}})"},
        {"resend", event, 1, R"({"push":{"payload":{"seq":6,"url":"https:\/\/x\/y"},"topic":"resend"}})"},
        {"resend", JSONValue::object({{"seq", 7}}), 2, R"({"push":{"payload":{"seq":7},"topic":"resend"}})"},
        {"resend", JSONValue::array({1, 2}), 1, R"({"push":{"payload":[1,2],"topic":"resend"}})"},
        {"resend", JSONValue("text"), 2, R"({"push":{"payload":"text","topic":"resend"}})"},
        {"resend", JSONValue("other"), 2, R"({"push":{"payload":"other","topic":"resend"}})"},
    };
    for (const auto& push : pushes) {
        ASSERT_TRUE(harness.server->push(push.topic, push.payload, IPCConnectionID{push.to}));
        auto& client = push.to == 1 ? first : second;
        // Reading after each push ties a wrong line to the push that caused it.
        EXPECT_EQ(testing::readLine(client.descriptor, client.pending), push.expected) << push.expected;
    }
}

TEST(IPCServer, ALineOverTheLimitEndsTheConnection) {
    IPCServer::Options options;
    options.limits.maxLineBytes = 4096;
    ServerHarness harness(options);
    harness.server->start();
    RawClient client(harness.socketPath);
    // 5000 bytes without a newline: the server has to act on the unfinished line once it passes
    // 4096, since its end never comes.
    testing::writeAllBytes(client.descriptor, std::string(5000, 'x'));
    EXPECT_TRUE(client.readsEndOfStream());
    EXPECT_TRUE(harness.waitForDisconnects(1));
}

TEST(IPCServer, FilesDirectoryAndLifecycle) {
    ServerHarness harness;
    std::string directory = harness.directory.path().string() + "/Tarnwell";
    ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
    // The umask may have narrowed the mode given to mkdir. With a umask of 077 the folder would
    // already be 0700, and the check below would pass without the server changing anything.
    ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);

    harness.server->start();
    harness.server->start();  // already listening: nothing new
    EXPECT_EQ(modeOf(directory), 0700u);
    EXPECT_EQ(modeOf(harness.socketPath), 0600u);
    EXPECT_EQ(modeOf(harness.socketPath + ".lock"), 0600u);

    // A second instance finds the lock held and leaves the first one's socket alone.
    IPCServer second(harness.socketPath, harness.handler);
    try {
        second.start();
        ADD_FAILURE();
    } catch (const IPCTransportError& error) {
        EXPECT_EQ(error, IPCTransportError::addressInUse(harness.socketPath));
    }
    {
        // The failed start of the second server must not have disturbed the first, which still
        // accepts and answers on the same path.
        RawClient client(harness.socketPath);
        client.send(requestLine(1, "echo", 1));
        EXPECT_TRUE(client.readResponse());
    }
    ASSERT_TRUE(harness.waitForDisconnects(1));

    harness.server->stop();
    // A second stop must do no harm.
    harness.server->stop();
    EXPECT_FALSE(exists(harness.socketPath));
    // The lock file outlives the stop. A lock belongs to the file and not to its name, so if the
    // file were removed, one server could hold the old file while another locks a new one at the
    // same path.
    EXPECT_TRUE(exists(harness.socketPath + ".lock"));

    // Ids continue across a restart.
    harness.server->start();
    {
        RawClient client(harness.socketPath);
        client.send(requestLine(1, "echo", 1));
        EXPECT_TRUE(client.readResponse());
    }
    ASSERT_TRUE(harness.waitForDisconnects(2));
    // The client after the restart is reported as 2; numbering that began again would give 1
    // twice.
    EXPECT_EQ(harness.disconnectedIDs(), (std::vector<std::uint64_t>{1, 2}));
}

TEST(IPCServer, CreatesAMissingDirectoryPrivately) {
    TemporaryDirectory directory;
    std::string socketPath = directory.path().string() + "/a/b/tarnwell.sock";
    // Declared after the temporary directory and so destroyed before it, while the folder still
    // exists.
    IPCServer server(socketPath, std::make_shared<TestHandler>());
    server.start();
    EXPECT_EQ(modeOf(directory.path().string() + "/a"), 0700u);
    EXPECT_EQ(modeOf(directory.path().string() + "/a/b"), 0700u);
}

// A folder of another user around the socket is theirs to empty, swap for a link or fill with their own
// socket: the server refuses it, and makes and changes nothing in it.
TEST(IPCServer, RefusesFoldersThatAnotherUserOwns) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    // Must differ from root's uid, which is the one this test runs under.
    const uid_t other = 4242;
    TemporaryDirectory directory;
    const std::string base = directory.path().string();
    // Makes a folder and then gives it away; chmod sets the exact mode whatever the umask, so that
    // a later change by the server can be recognised.
    auto foreignFolder = [&](const std::string& path) {
        EXPECT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
        EXPECT_EQ(::chmod(path.c_str(), 0755), 0) << path;
        EXPECT_EQ(::chown(path.c_str(), other, other), 0) << path;
    };
    // The path given to the server, the folder that the error must name, and the path that shows
    // whether the server created anything.
    struct Case {
        std::string socketPath;
        std::string refused;
        std::string untouched;  // must not come to exist
    };
    foreignFolder(base + "/home1");
    // This folder belongs to the user running the test; only the one inside it is foreign, so
    // checking just the parent would not be enough.
    ASSERT_EQ(::mkdir((base + "/home2").c_str(), 0755), 0);
    foreignFolder(base + "/home2/Tarnwell");
    foreignFolder(base + "/home3");
    const std::vector<Case> cases = {
        // The data home.
        {base + "/home1/Tarnwell/tarnwell.sock", base + "/home1", base + "/home1/Tarnwell"},
        // The data folder itself: left with its mode.
        {base + "/home2/Tarnwell/tarnwell.sock", base + "/home2/Tarnwell",
         base + "/home2/Tarnwell/tarnwell.sock"},
        // A data home still to be made, inside another user's folder.
        {base + "/home3/data/Tarnwell/tarnwell.sock", base + "/home3", base + "/home3/data"},
    };
    for (const auto& testCase : cases) {
        IPCServer server(testCase.socketPath, std::make_shared<TestHandler>());
        try {
            server.start();
            ADD_FAILURE() << testCase.socketPath;
        } catch (const IPCTransportError& error) {
            // Equality covers the folder as well as the owner. In the third case two levels are
            // missing, and the error must name home3, the nearest folder that exists.
            EXPECT_EQ(error, IPCTransportError::foreignFolder(testCase.refused, other));
        }
        EXPECT_FALSE(exists(testCase.untouched));
    }
    // A folder of the user's own would have been tightened to 0700; the foreign one keeps the 0755
    // it was given.
    EXPECT_EQ(modeOf(base + "/home2/Tarnwell"), 0755u);
    EXPECT_EQ(std::string(IPCTransportError::foreignFolder("/d", 7).what()),
              "The folder /d belongs to another user (uid 7), who could replace what Tarnwell keeps there; "
              "refusing to use it");

    // Root's folders and the user's own are used.
    ASSERT_EQ(::chown((base + "/home1").c_str(), 0, 0), 0);
    IPCServer accepted(base + "/home1/Tarnwell/tarnwell.sock", std::make_shared<TestHandler>());
    EXPECT_NO_THROW(accepted.start());
}

TEST(IPCServer, LeavesAForeignSocketAtItsPathOnStop) {
    ServerHarness harness;
    harness.server->start();
    // Someone replaced the socket file meanwhile.
    ASSERT_EQ(::unlink(harness.socketPath.c_str()), 0);
    int other = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The struct is zeroed, so the copied path stays terminated as long as it is shorter than
    // sun_path.
    std::memcpy(address.sun_path, harness.socketPath.data(), harness.socketPath.size());
    // Binding creates a new socket file under the old name, so the name alone no longer tells
    // stop() whether the file is its own.
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    harness.server->stop();
    EXPECT_TRUE(exists(harness.socketPath));
    ::close(other);
}

TEST(IPCServer, ReplacesTheSocketOfAKilledServer) {
    ServerHarness harness;
    std::string directory = harness.directory.path().string() + "/Tarnwell";
    // The child needs this folder for its lock and socket before any server has had a chance to
    // create it.
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    std::string lockPath = harness.socketPath + ".lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls: the state a server leaves when it is killed.
        int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0) ::_exit(1);
        int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, harness.socketPath.data(), harness.socketPath.size());
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
        if (::listen(listener, 1) != 0) ::_exit(1);
        char byte = 1;
        // Sent only after the lock is held and the socket is listening, so the parent's attempt to
        // start meets a complete server.
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte;
    // If the child exits early, this returns 0 and doesn't hang, because the parent has closed its
    // own copy of the write end.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // While it lives, it holds the socket.
    EXPECT_THROW(harness.server->start(), IPCTransportError);
    ::kill(child, SIGKILL);
    int status;
    // The kernel drops the child's lock when the process ends. Waiting for that end keeps the next
    // start from meeting a lock still held.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A socket file outlives the process that bound it, and binding to its path again would fail
    // while it is there. The start below therefore has to clear it away first.
    ASSERT_TRUE(exists(harness.socketPath));

    harness.server->start();
    RawClient client(harness.socketPath);
    client.send(requestLine(1, "echo", "alive"));
    EXPECT_EQ(client.readResponse(), (IPCResponse{1, JSONValue("alive"), std::nullopt}));
}

TEST(IPCServer, RefusesToReplaceAFileThatIsNotASocket) {
    ServerHarness harness;
    std::string directory = harness.directory.path().string() + "/Tarnwell";
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    // The temporary stream is closed at the end of the statement, so the content is on file before
    // the server starts.
    std::ofstream(harness.socketPath) << "keep";
    try {
        harness.server->start();
        ADD_FAILURE();
    } catch (const IPCTransportError& error) {
        EXPECT_EQ(error, IPCTransportError::notASocket(harness.socketPath));
    }
    std::string content;
    std::ifstream(harness.socketPath) >> content;
    EXPECT_EQ(content, "keep");
    // It holds no lock after the failure.
    int lock = ::open((harness.socketPath + ".lock").c_str(), O_RDWR);
    // LOCK_NB makes a held lock fail here at once, not block the test. Locks taken through
    // separate opens conflict even within one process, and the server object is still alive, so a
    // lock it had kept would show.
    EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    ::close(lock);
}

TEST(IPCServer, RefusesAPeerOfAnotherUser) {
    IPCServer::Options options;
    // Any uid but our own turns this process into the stranger, so the check can be tested without
    // root.
    options.allowedPeerUID = ::geteuid() + 1;
    ServerHarness harness(options);
    harness.server->start();
    RawClient client(harness.socketPath);
    EXPECT_TRUE(client.readsEndOfStream());
    harness.server->stop();
    // A refused peer never became a connection, so no disconnect is reported for it, not even by
    // the stop.
    EXPECT_TRUE(harness.disconnectedIDs().empty());
}

TEST(IPCServer, RefusesARealPeerOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    ServerHarness harness;
    harness.server->start();
    // Open the way so that only the peer check stands between the other user and the server.
    ASSERT_EQ(::chmod(harness.directory.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((harness.directory.path().string() + "/Tarnwell").c_str(), 0755), 0);
    // Connecting needs write permission on the socket file, besides search permission on the
    // folders above it.
    ASSERT_EQ(::chmod(harness.socketPath.c_str(), 0666), 0);
    // Built before the fork, so the child only has to send bytes that already exist.
    std::string line = requestLine(1, "echo") + "\n";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the process has given up root, it may no longer change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, harness.socketPath.data(), harness.socketPath.size());
        // The status tells the outcomes apart: 2 if the user change failed, 3 if the server
        // couldn't be reached, 1 if a byte came back, 0 if the peer was refused. A 3 fails the
        // test, because the refusal has to come from the server and not from file permissions.
        if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        // A failed send means the server has already hung up, which counts as refused.
        // MSG_NOSIGNAL keeps SIGPIPE from killing the child, which would fail the parent's check
        // for a normal exit.
        if (::send(descriptor, line.data(), line.size(), MSG_NOSIGNAL) < 0) ::_exit(0);
        char byte;
        ::_exit(::read(descriptor, &byte, 1) <= 0 ? 0 : 1);
    }
    int status;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tarnwell
