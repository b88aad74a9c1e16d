/*
 * Exercises the client end of the line-based socket session: request ids, matching of responses,
 * pushes, cancellation, closing and the check of who serves the socket. Most tests listen on a
 * Unix socket in a temporary directory and play the server by hand. A blocking call therefore runs
 * in std::async while the test thread reads its request and writes the answer. Reading the request
 * first also guarantees that the call has gone out before the test answers, cancels or hangs up.
 * The last two tests use the real server and a forked child running under another uid instead.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <future>
#include <thread>

#include "IPCTestHandler.h"
#include "IPCTestSupport.h"
#include "TarnwellCore/IPC/IPCClient.h"
#include "TarnwellCore/IPC/IPCPaths.h"
#include "TarnwellCore/IPC/IPCTransportError.h"
#include "TarnwellCore/IPCServer/IPCServer.h"

namespace tarnwell {
namespace {

using testing::TemporaryDirectory;

// The app's side played by the test, line by line.
struct FakeApp {
    FakeApp() {
        path = directory.file("app.sock");
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies no terminator: the zeroed address supplies it, so the path has to stay shorter
        // than sun_path.
        std::memcpy(address.sun_path, path.data(), path.size());
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener, 8), 0);
    }
    ~FakeApp() {
        if (peer >= 0) ::close(peer);
        ::close(listener);
    }
    // Connecting and accepting on one thread works because the listen backlog completes the
    // connect before accept4 runs. A second call drops the earlier peer and its unread bytes, so
    // nothing from the old session is taken for a line of the new one.
    std::shared_ptr<IPCClient> connect(std::size_t pushLimit = IPCClient::defaultPushLimit) {
        int descriptor = LineConnection::connect(path, std::chrono::seconds(5));
        if (peer >= 0) ::close(peer);
        peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        pending.clear();
        return std::make_shared<IPCClient>(descriptor, pushLimit);
    }
    IPCRequest readRequest() {
        auto line = testing::readLine(peer, pending);
        EXPECT_TRUE(line);
        return std::get<IPCRequest>(IPCEnvelope::decodeLine(line.value_or("{}")).message);
    }
    void send(const std::string& line) { testing::writeAllBytes(peer, line + "\n"); }
    void hangUp() {
        ::close(peer);
        // Keeps the destructor and a later connect() from closing this number again, when it may
        // already belong to another descriptor.
        peer = -1;
    }

    TemporaryDirectory directory;
    std::string path;
    int listener = -1;
    int peer = -1;
    std::string pending;
};

TEST(IPCClient, NumbersRequestsPerConnectionAndReturnsResults) {
    FakeApp app;
    auto client = app.connect();
    auto first = std::async(std::launch::async, [&] { return client->call("list", JSONValue()); });
    EXPECT_EQ(app.readRequest(), (IPCRequest{1, "list", JSONValue()}));
    app.send(R"({"response":{"id":1,"result":{"a":1}}})");
    EXPECT_EQ(first.get(), JSONValue::object({{"a", 1}}));

    auto second = std::async(std::launch::async, [&] { return client->call("events", JSONValue("x")); });
    EXPECT_EQ(app.readRequest(), (IPCRequest{2, "events", JSONValue("x")}));
    // A request sent to the client is skipped without ending the session: the response after it
    // still completes call 2.
    app.send(R"({"request":{"id":7,"method":"ignored"}})");
    // With neither result nor error the call succeeds and returns null.
    app.send(R"({"response":{"id":2}})");
    EXPECT_EQ(second.get(), JSONValue());

    // Ids only have to be unique within a connection, so a new client starts again at 1.
    client = app.connect();
    auto fresh = std::async(std::launch::async, [&] { return client->call("list", JSONValue()); });
    EXPECT_EQ(app.readRequest().id, 1);
    app.send(R"({"response":{"id":1,"error":{"code":-32601,"message":"Unknown method “x”"}}})");
    try {
        fresh.get();
        ADD_FAILURE();
    } catch (const IPCError& error) {
        EXPECT_EQ(error, IPCError(-32601, "Unknown method “x”"));
    }
}

TEST(IPCClient, AClosedConnectionFailsEveryWaitingCallAndEndsThePushes) {
    FakeApp app;
    auto client = app.connect();
    std::vector<std::future<JSONValue>> calls;
    for (int index = 0; index < 3; ++index) {
        calls.push_back(std::async(std::launch::async, [&] { return client->call("watch", JSONValue()); }));
    }
    // The three threads send in no fixed order, so the requests are only counted, not compared.
    for (int index = 0; index < 3; ++index) app.readRequest();
    // Written before the hang-up, so it reaches the client ahead of the end of the stream.
    app.send(R"({"push":{"topic":"event","payload":1}})");
    app.hangUp();
    for (auto& call : calls) {
        try {
            call.get();
            ADD_FAILURE();
        } catch (const IPCTransportError& error) {
            EXPECT_EQ(error, IPCTransportError::disconnected());
        }
    }
    // Buffered pushes are still read, then the stream ends.
    auto push = client->nextPush();
    ASSERT_TRUE(push);
    EXPECT_EQ(*push, (IPCPush{"event", JSONValue(1)}));
    EXPECT_FALSE(client->nextPush());
}

TEST(IPCClient, ACallAfterCloseFailsWithoutWriting) {
    FakeApp app;
    auto client = app.connect();
    client->close();
    // Closing a second time must do no harm.
    client->close();
    EXPECT_THROW(client->call("list", JSONValue()), IPCTransportError);
    char byte;
    // Zero means end of stream with no byte before it, which shows that the failed call wrote
    // nothing.
    EXPECT_EQ(::read(app.peer, &byte, 1), 0);
}

TEST(IPCClient, ACancelledCallEndsAtOnceAndItsLateResponseIsIgnored) {
    FakeApp app;
    auto client = app.connect();
    std::stop_source stop;
    auto cancelled =
        std::async(std::launch::async, [&] { return client->call("watch", JSONValue(), stop.get_token()); });
    // Makes sure the request with id 1 is out, so the stop hits a call that is waiting for its
    // response.
    app.readRequest();
    stop.request_stop();
    EXPECT_THROW(cancelled.get(), Cancelled);

    app.send(R"({"response":{"id":1,"result":"late"}})");
    auto next = std::async(std::launch::async, [&] { return client->call("list", JSONValue()); });
    // The cancelled call used up id 1. If the id were given out again, the late response could be
    // taken for the answer to this call.
    EXPECT_EQ(app.readRequest().id, 2);
    app.send(R"({"response":{"id":2,"result":"fresh"}})");
    EXPECT_EQ(next.get(), JSONValue("fresh"));
}

TEST(IPCClient, AnInvalidEnvelopeEndsTheSession) {
    FakeApp app;
    auto client = app.connect();
    auto call = std::async(std::launch::async, [&] { return client->call("list", JSONValue()); });
    app.readRequest();
    // An envelope may hold only one kind of message. This one has two, and the waiting call must
    // fail with it instead of blocking for good.
    app.send(R"({"request":{"id":1,"method":"m"},"push":{"topic":"t","payload":1}})");
    EXPECT_THROW(call.get(), IPCTransportError);
    EXPECT_TRUE(client->isClosed());
}

TEST(IPCClient, TooManyUnreadPushesEndTheSession) {
    FakeApp app;
    // Room for three unread pushes: the fourth one sent below exceeds the limit and closes the
    // session, while 1, 2 and 3 stay readable.
    auto client = app.connect(3);
    for (int index = 1; index <= 4; ++index) {
        app.send(R"({"push":{"topic":"event","payload":)" + std::to_string(index) + "}}");
    }
    // Nothing reads the pushes until the client has hung up.
    char byte;
    EXPECT_EQ(::read(app.peer, &byte, 1), 0);
    EXPECT_TRUE(client->isClosed());
    std::vector<JSONValue> received;
    while (auto push = client->nextPush()) received.push_back(push->payload);
    EXPECT_EQ(received, (std::vector<JSONValue>{1, 2, 3}));
}

TEST(IPCClient, TalksToTheServer) {
    TemporaryDirectory directory;
    std::string socketPath = IPCPaths::socketPath(directory.path());
    auto handler = std::make_shared<testing::TestHandler>();
    IPCServer server(socketPath, handler);
    server.start();
    auto client = IPCClient::connect(socketPath, std::chrono::seconds(5));

    auto slow = std::async(std::launch::async, [&] { return client->call("gate", JSONValue("a")); });
    // The gated call must have reached the handler first, so that the echo below is answered while
    // an earlier request is still open. This shows that responses are matched by id, not by order.
    ASSERT_TRUE(handler->waitForStarted(1));
    EXPECT_EQ(client->call("echo", JSONValue::object({{"n", 1}})), JSONValue::object({{"n", 1}}));
    // The only client so far, so its connection has id 1.
    server.push("event", JSONValue("e"), IPCConnectionID{1});
    EXPECT_EQ(client->nextPush(), (IPCPush{"event", JSONValue("e")}));
    handler->open("a");
    EXPECT_EQ(slow.get(), JSONValue("a"));
    // An error reported by the handler arrives as IPCError, which keeps it apart from a broken
    // connection.
    EXPECT_THROW(client->call("fail", JSONValue()), IPCError);

    server.stop();
    EXPECT_FALSE(client->nextPush());
    EXPECT_THROW(client->call("echo", JSONValue()), IPCTransportError);
}

TEST(IPCClient, RefusesASocketServedByAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user";
    TemporaryDirectory directory;
    // Lets the child create its socket here after it has given up root.
    ASSERT_EQ(::chmod(directory.path().c_str(), 0777), 0);
    const std::string path = directory.file("planted.sock");
    // The child writes one byte once it listens, so the parent cannot connect too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls in the child of a threaded process.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        if (::chmod(path.c_str(), 0666) != 0 || ::listen(listener, 8) != 0) ::_exit(4);
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(5);
        // The child has to stay alive, as it holds the listening socket until the parent kills it.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte;
    // If the child exits early, no write end is left open, so this returns 0 and the test fails
    // instead of hanging.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    try {
        IPCClient::connect(path, std::chrono::seconds(5));
        ADD_FAILURE() << "connected to another user's socket";
    } catch (const IPCTransportError& error) {
        EXPECT_EQ(error, IPCTransportError::foreignPeer(path, 65534));
        EXPECT_STREQ(error.what(), ("The socket at " + path +
                                    " belongs to another user (uid 65534), not to this user's Tarnwell; "
                                    "refusing to use it")
                                       .c_str());
    }
    ::kill(child, SIGKILL);
    int status;
    ::waitpid(child, &status, 0);
}

}  // namespace
}  // namespace tarnwell
