/*
 * Tests IPCBackend over real Unix sockets, with an IPCServer in the same process playing the app.
 * Blocking calls run on threads of their own; a test waits until the call or the launch request
 * has arrived, then stops the app or closes the backend and checks the reply, the error text, the
 * launch count and the pushes. AppHandler decides how the app answers, Launcher stands for
 * starting it, and FullListener is an app that never accepts. The backend keeps a closure that
 * points into the Launcher, so each test declares the Launcher first and thereby lets it outlive
 * the backend.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TarnwellCore/IPC/IPCTransportError.h"
#include "TarnwellCore/IPCServer/IPCHandler.h"
#include "TarnwellCore/IPCServer/IPCServer.h"
#include "TarnwellCore/Support/Error.h"
#include "TarnwellMCP/Backend/IPCBackend.h"
#include "TarnwellMCP/Backend/IPCBackendError.h"
#include "tests/TarnwellCore/IPC/IPCTestSupport.h"

namespace tarnwell::mcp {
namespace {

using namespace std::chrono_literals;
using tarnwell::testing::Monitor;
using tarnwell::testing::TemporaryDirectory;

// Plays the app. "events" returns its params. With `hangs`, "list" and "run_command" wait until their
// connection closes, as a call in flight when the app quits. Otherwise they push an "event" to the caller
// and then answer "<method> done".
class AppHandler : public IPCHandler {
  public:
    explicit AppHandler(bool hangs) : hangs_(hangs) {}

    JSONValue handle(const std::string& method, const JSONValue& params, IPCConnectionID connection,
                     std::stop_token stop) override {
        // Answered before the counter is raised and without a push, so "events" leaves `started`
        // and the push queue untouched and works as a plain echo.
        if (method == "events") return params;
        // Raised inside the monitor so that a test blocked in waitUntil wakes up and knows the
        // call is in flight before it stops the app.
        monitor.update([&] { ++started; });
        if (hangs_) {
            // Nobody notifies this condition and its predicate is never true, so the stop request
            // is the one thing that ends the wait. The mutex can be local because it guards
            // nothing shared.
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            never.wait(lock, stop, [] { return false; });
            throw Cancelled();
        }
        // Sent before the reply is returned, and to the calling connection alone. A test can
        // therefore tell from the push which connection served the call.
        if (server != nullptr) server->push("event", JSONValue::object({{"seq", 1}}), connection);
        return method + " done";
    }

    Monitor monitor;
    int started = 0;
    // Not owned. App sets it after building the server, because the server needs the handler
    // first.
    IPCServer* server = nullptr;

  private:
    const bool hangs_;
};

// Joins a handler and its server, which refer to each other. Building one does not listen yet;
// that takes server->start(), so a test can prepare an app and let the launch action start it.
// Destroying it is how the tests make the app quit.
struct App {
    App(const std::string& path, bool hangs) : handler(std::make_shared<AppHandler>(hangs)) {
        server = std::make_unique<IPCServer>(path, handler);
        handler->server = server.get();
    }
    std::shared_ptr<AppHandler> handler;
    // Declared after the handler and so destroyed before this object lets go of it; the handler's
    // raw pointer is not left dangling while calls still run.
    std::unique_ptr<IPCServer> server;
};

// Counts launch requests; an optional action runs on a thread of its own, since the backend needs the call
// to return at once.
struct Launcher {
    // When empty, a launch request is counted and nothing starts.
    std::function<void()> action;
    // Atomic because tests read it directly while the backend's thread may be raising it.
    std::atomic<int> count{0};
    // Joined on destruction. Tests that set an action close the backend first and then clear this
    // list: after close() no further launch can append to it, so clearing needs no lock.
    std::vector<std::jthread> threads;
    std::mutex mutex;
    Monitor monitor;

    // The closure holds `this`, so it must not be called after the Launcher is gone. It counts
    // before it starts the action, which lets a test wait for the request itself, whether or not
    // an action follows.
    IPCBackend::LaunchApp closure() {
        return [this] {
            monitor.update([&] { ++count; });
            if (!action) return;
            std::lock_guard lock(mutex);
            threads.emplace_back([this] { action(); });
        };
    }
};

// The number of this process's threads named `name`.
int threadsNamed(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        // A fresh string for each thread: if the thread ends between the listing and the read, the
        // name stays empty and is not counted. Linux keeps at most 15 characters of a thread name,
        // which "mcp-connect" fits.
        std::string taskName;
        std::getline(std::ifstream(task.path() / "comm"), taskName);
        if (taskName == name) ++count;
    }
    return count;
}

// A socket at `path` that listens and never accepts, with its backlog full, so a connect to it waits until
// its time-out.
class FullListener {
  public:
    explicit FullListener(const std::string& path) {
        // Zeroed, so the path copied below ends in a NUL without one being written.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 0) != 0) {
            ADD_FAILURE() << "cannot listen at " << path;
        }
        // Non-blocking connects fill the queue until one fails at once, which shows that there is
        // no room left. On Linux a backlog of 0 still admits one connection, so the loop is needed
        // even then. If bind or listen failed, the first connect fails and the loop ends as well.
        for (;;) {
            const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            // Kept before the connect is tried, so the socket that fails is closed too. The
            // connected ones must stay open to hold their places in the queue.
            waiting_.push_back(descriptor);
            if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
        }
    }
    ~FullListener() {
        for (const int descriptor : waiting_) ::close(descriptor);
        ::close(listener_);
    }
    // The object owns its descriptors; a copy would close the same numbers a second time.
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

  private:
    int listener_ = -1;
    std::vector<int> waiting_;
};

// Runs `body` and returns the text of the `Error` it throws. An exception of another type passes
// through, so the text also proves the type, and "(no error)" tells a normal return from a
// failure.
template <class Error, class Body>
std::string errorText(Body&& body) {
    try {
        body();
    } catch (const Error& error) {
        return error.what();
    }
    return "(no error)";
}

// The advice depends on the method: a command is checked with command_status, an unwatch with
// list_watches.
TEST(IPCBackendErrorTests, Sentences) {
    EXPECT_EQ(
        IPCBackendError::interrupted(IPCMethod::runCommand).message(),
        "The connection to Tarnwell closed before “run_command” completed, so it may or may not have taken "
        "effect. Call command_status to check.");
    EXPECT_EQ(IPCBackendError::interrupted(IPCMethod::unwatch).message(),
              "The connection to Tarnwell closed before “unwatch” completed, so it may or may not have taken "
              "effect. Call list_watches to check.");
    // Without a last error the sentence simply ends after the duration.
    EXPECT_EQ(IPCBackendError::appUnavailable("/s", 15s, std::nullopt).message(),
              "Tarnwell isn't running: nothing accepted a connection at /s within 0:00:15.");
    EXPECT_EQ(IPCBackendError::closed().message(), "The connection to Tarnwell is closed.");
    // Halves round to the even second: 1500 ms gives 2 and 2500 ms also gives 2, while 3500 ms
    // gives 4. Negative durations count as zero, 59999 ms rounds up to 60 s and carries into the
    // minutes, and hours go on past 23.
    for (auto [milliseconds, text] : std::vector<std::pair<int, std::string>>{{0, "0:00:00"},
                                                                              {-1500, "0:00:00"},
                                                                              {500, "0:00:00"},
                                                                              {1500, "0:00:02"},
                                                                              {1501, "0:00:02"},
                                                                              {2499, "0:00:02"},
                                                                              {2500, "0:00:02"},
                                                                              {3500, "0:00:04"},
                                                                              {59999, "0:01:00"},
                                                                              {3661000, "1:01:01"},
                                                                              {86400000, "24:00:00"}}) {
        EXPECT_EQ(IPCBackendError::formatDuration(std::chrono::milliseconds(milliseconds)), text);
    }
}

TEST(IPCBackendTests, TimesOutWhenNothingListensAndLaunchesOncePerAttempt) {
    TemporaryDirectory directory;
    const std::string path = directory.file("tarnwell.sock");
    Launcher launcher;
    IPCBackend backend(path, 300ms, 2s, launcher.closure());

    // The 300 ms time-out rounds down to 0:00:00. No socket file exists, so the last connect fails
    // with errno 2, which Linux uses for a path that isn't there.
    const std::string expected = "Tarnwell isn't running: nothing accepted a connection at " + path +
                                 " within 0:00:00. Last error: connect failed for " + path +
                                 ": No such file or directory (errno 2)";
    EXPECT_EQ(errorText<IPCBackendError>([&] { backend.start(); }), expected);
    EXPECT_EQ(launcher.count, 1);
    // A later attempt may ask again.
    EXPECT_EQ(errorText<IPCBackendError>([&] { backend.request(IPCMethod::list, JSONValue::object({})); }),
              expected);
    // A request after a failed start() makes an attempt of its own, with its own launch; the
    // failure does not leave the backend unusable.
    EXPECT_EQ(launcher.count, 2);
}

// Callers that wait for the same failing attempt each get the failure, as an error of their own.
TEST(IPCBackendTests, EveryCallerWaitingForAFailedAttemptGetsItsError) {
    TemporaryDirectory directory;
    const std::string path = directory.file("tarnwell.sock");
    Launcher launcher;
    IPCBackend backend(path, 300ms, 2s, launcher.closure());
    // Sized before the threads start, so the references they hold stay valid, and each thread
    // writes a string of its own without a lock.
    std::vector<std::string> texts(3);
    {
        // Leaving this block joins the callers, so the texts are complete when they are compared.
        std::vector<std::jthread> callers;
        for (auto& text : texts) {
            callers.emplace_back([&] {
                text = errorText<IPCBackendError>([&] { backend.request(IPCMethod::list, nullptr); });
            });
        }
    }
    for (const auto& text : texts) {
        EXPECT_TRUE(text.starts_with("Tarnwell isn't running: nothing accepted a connection at " + path))
            << text;
    }
}

TEST(IPCBackendTests, RejectedSocketPathFailsAtOnceWithoutLaunching) {
    Launcher launcher;
    // 125 characters, more than the 108 bytes Linux has for a socket path. No retry could help, so
    // the 30 s time-out must not be waited out.
    const std::string longPath = "/tmp/" + std::string(120, 'x');
    IPCBackend backend(longPath, 30s, 2s, launcher.closure());
    // The transport's own error type comes through here, not an IPCBackendError about an app that
    // isn't running.
    auto text = errorText<IPCTransportError>([&] { backend.start(); });
    EXPECT_TRUE(text.starts_with("Socket path is too long")) << text;
    IPCBackend empty("", 30s, 2s, launcher.closure());
    EXPECT_EQ(errorText<IPCTransportError>([&] { empty.start(); }),
              "Socket path is empty or contains a NUL byte: ");
    // Both backends share this launcher, so one count covers the two rejections.
    EXPECT_EQ(launcher.count, 0);
}

TEST(IPCBackendTests, StartsTheAppOnceForAllWaitingRequests) {
    TemporaryDirectory directory;
    const std::string path = directory.file("tarnwell.sock");
    App app(path, false);
    Launcher launcher;
    // The socket starts to listen only when the backend asks for a launch, so the requests below
    // have to wait for it.
    launcher.action = [&] { app.server->start(); };
    IPCBackend backend(path, 30s, 2s, launcher.closure());

    std::vector<JSONValue> results(3);
    {
        std::vector<std::jthread> callers;
        for (int index = 0; index < 3; ++index) {
            // Each caller sends its own index and gets it echoed, so a reply given to the wrong
            // caller would show in the results. The index is captured by value because the loop
            // goes on changing it.
            callers.emplace_back([&, index] { results[index] = backend.request(IPCMethod::events, index); });
        }
    }
    EXPECT_EQ(results, (std::vector<JSONValue>{0, 1, 2}));
    EXPECT_EQ(launcher.count, 1);
    // The first connection is not announced.
    EXPECT_FALSE(backend.pushes()->tryPop());
    backend.close();
    launcher.threads.clear();
}

TEST(IPCBackendTests, ServerRestartAnnouncesTheNewConnectionAndRetriesASafeCall) {
    TemporaryDirectory directory;
    const std::string path = directory.file("tarnwell.sock");
    // Held by pointer so that it can be destroyed in the middle of the test. It hangs, so the call
    // cannot be answered before the app quits.
    auto first = std::make_unique<App>(path, true);
    first->server->start();
    App second(path, false);
    Launcher launcher;
    // The second app uses the same path and may listen only after the first is gone, so its start
    // is left to the launch request.
    launcher.action = [&] { second.server->start(); };
    IPCBackend backend(path, 30s, 2s, launcher.closure());
    backend.start();

    JSONValue result;
    std::jthread caller([&] { result = backend.request(IPCMethod::list, JSONValue::object({})); });
    // Without this wait the app might quit before the call was sent, and no call would be
    // interrupted.
    ASSERT_TRUE(first->handler->monitor.waitUntil([&] { return first->handler->started == 1; }));
    first.reset();  // the app quits with the call in flight
    caller.join();

    // The first app never answers "list", so this reply proves that the call was sent again to the
    // second one.
    EXPECT_EQ(result, JSONValue("list done"));
    EXPECT_EQ(launcher.count, 1);
    EXPECT_EQ(second.handler->started, 1);
    auto pushes = backend.pushes();
    auto announced = pushes->pop({});
    ASSERT_TRUE(announced);
    // The announcement comes first although the second app pushes during the repeated call: a
    // reader learns of the new connection before it sees anything from it.
    EXPECT_EQ(*announced, (IPCPush{"reconnected", nullptr}));
    auto event = pushes->pop({});
    ASSERT_TRUE(event);
    EXPECT_EQ(event->topic, "event");
    backend.close();
    EXPECT_FALSE(pushes->pop({}));  // finished by close
    launcher.threads.clear();
}

// Nothing watches the first connection until the session's first request; an app that restarted before
// then serves that request on a new connection, which is announced before the app's pushes on it.
TEST(IPCBackendTests, AppRestartedBeforeTheFirstRequestServesIt) {
    TemporaryDirectory directory;
    const std::string path = directory.file("tarnwell.sock");
    auto first = std::make_unique<App>(path, false);
    first->server->start();
    Launcher launcher;
    IPCBackend backend(path, 30s, 2s, launcher.closure());
    backend.start();
    // The app quits while no request is in flight, so nothing has to fail for the backend to lose
    // its connection.
    first.reset();
    App second(path, false);
    second.server->start();

    EXPECT_EQ(backend.request(IPCMethod::list, JSONValue::object({})), JSONValue("list done"));
    EXPECT_EQ(second.handler->started, 1);
    // The second app is already listening, so reconnecting succeeds without a launch.
    EXPECT_EQ(launcher.count, 0);
    auto pushes = backend.pushes();
    EXPECT_EQ(pushes->pop({}), std::optional<IPCPush>(IPCPush{"reconnected", nullptr}));
    auto event = pushes->pop({});
    ASSERT_TRUE(event);
    EXPECT_EQ(event->topic, "event");
    backend.close();
}

TEST(IPCBackendTests, UnsafeCallInterruptedByTheAppQuittingIsNotRepeated) {
    TemporaryDirectory directory;
    const std::string path = directory.file("tarnwell.sock");
    auto app = std::make_unique<App>(path, true);
    app->server->start();
    Launcher launcher;
    IPCBackend backend(path, 30s, 2s, launcher.closure());
    backend.start();

    std::string text;
    std::jthread caller([&] {
        text = errorText<IPCBackendError>(
            [&] { backend.request(IPCMethod::runCommand, JSONValue::object({})); });
    });
    // The command must have reached the app; only then is it unknown whether it took effect.
    ASSERT_TRUE(app->handler->monitor.waitUntil([&] { return app->handler->started == 1; }));
    app.reset();
    caller.join();
    // Unlike "list" above, "run_command" fails instead of being sent again, since a second run
    // could repeat its effect.
    EXPECT_EQ(text, IPCBackendError::interrupted(IPCMethod::runCommand).message());
    // The reconnect loop that is now running never starts the app.
    EXPECT_EQ(launcher.count, 0);
}

TEST(IPCBackendTests, CloseEndsAWaitingAttempt) {
    TemporaryDirectory directory;
    Launcher launcher;
    IPCBackend backend(directory.file("tarnwell.sock"), 30s, 2s, launcher.closure());
    std::string text;
    std::jthread caller([&] { text = errorText<IPCBackendError>([&] { backend.start(); }); });
    // The launch request shows that the attempt is under way. The launcher has no action, so
    // nothing will ever listen and close() is what ends the wait.
    ASSERT_TRUE(launcher.monitor.waitUntil([&] { return launcher.count == 1; }));
    backend.close();
    caller.join();
    EXPECT_EQ(text, "The connection to Tarnwell is closed.");
    // Closing is final: a later request fails with the same sentence and starts no new attempt.
    EXPECT_EQ(errorText<IPCBackendError>([&] { backend.request(IPCMethod::list, nullptr); }),
              "The connection to Tarnwell is closed.");
}

// Closed while its connect attempt waits on an app that does not accept: the job has ended by the time
// close() returns, so it asks for no launch after that, and the waiting request fails as closed.
TEST(IPCBackendTests, NoJobRunsOnceCloseReturns) {
    TemporaryDirectory directory;
    const std::string path = directory.file("tarnwell.sock");
    // Holds the attempt inside its connect call, where a job is hardest to stop.
    FullListener app(path);
    Launcher launcher;
    IPCBackend backend(path, 30s, 2s, launcher.closure());
    std::string text;
    std::jthread caller(
        [&] { text = errorText<IPCBackendError>([&] { backend.request(IPCMethod::list, nullptr); }); });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Nothing signals this state, so the thread's name is polled until the job exists. The
    // deadline keeps a job that never starts from hanging the run.
    while (threadsNamed("mcp-connect") == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(threadsNamed("mcp-connect"), 1);

    backend.close();
    // Checked before the caller is joined, so it is close() itself that must have waited for the
    // job.
    EXPECT_EQ(threadsNamed("mcp-connect"), 0);
    // Read after close() has returned and compared after the join, so a launch requested in
    // between would be noticed.
    const int launchesBeforeClose = launcher.count;
    caller.join();
    EXPECT_EQ(text, "The connection to Tarnwell is closed.");
    EXPECT_EQ(launcher.count, launchesBeforeClose);
}

}  // namespace
}  // namespace tarnwell::mcp
