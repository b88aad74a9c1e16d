// The built app under the usual desktop limit of 1,024 open files, flooded with more local connections than
// that: the app keeps descriptors for its own threads (Qt and GLib need one for every thread they start,
// and Qt's pool retires idle threads after 30 seconds and starts new ones), refuses what it cannot take and
// goes on serving.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "TarnwellCore/IPC/IPCMessages.h"
#include "TarnwellCore/IPC/IPCTransportError.h"
#include "TarnwellCore/IPC/LineConnection.h"
#include "tests/e2e/HeadlessHost.h"
#include "tests/support/BuiltPrograms.h"
#include "tests/support/ConnectionFlood.h"

namespace tarnwell::e2e {
namespace {

using namespace std::chrono_literals;

using testing::appExecutable;

// The app started through prlimit with soft and hard limits of 1,024 open files, so that it cannot raise
// its way out, with a private home, no forge tools and the offscreen platform.
class LimitedApp {
  public:
    explicit LimitedApp(const std::string& home)
        : process_({"/usr/bin/prlimit", "--nofile=1024:1024", appExecutable().string()},
                   {
                       {"HOME", home},
                       {"SHELL", "/bin/sh"},
                       {"XDG_DATA_HOME", home + "/data"},
                       {"XDG_RUNTIME_DIR", home},
                       {"PATH", "/nonexistent"},
                       {"QT_QPA_PLATFORM", "offscreen"},
                   },
                   {.onlyGivenEnvironment = true,
                    .input = testing::ChildProcess::Stream::inherit,
                    .output = testing::ChildProcess::Stream::inherit,
                    .error = testing::ChildProcess::Stream::inherit}) {}
    pid_t pid() const { return process_.pid(); }
    // The wait status once it ended, else nothing.
    std::optional<int> ended() { return process_.waitStatus(std::chrono::milliseconds(0)); }

  private:
    testing::ChildProcess process_;
};

std::string listLine() {
    return IPCEnvelope{IPCRequest{1, "list", JSONValue::object({})}}.encodeLine();
}

TEST(AppDescriptorFlood, MoreConnectionsThanTheOpenFileLimitLeaveTheAppAliveAndServing) {
    if (!std::filesystem::exists(appExecutable())) GTEST_SKIP() << "the app is not built";
    if (!std::filesystem::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
    TemporaryDirectory home;
    const auto socketPath = std::filesystem::path(home.path()) / "data" / "Tarnwell" / "tarnwell.sock";
    std::filesystem::create_directories(socketPath.parent_path());
    LimitedApp app(home.path());
    ASSERT_GT(app.pid(), 0);
    const auto started = std::chrono::steady_clock::now();
    while (!std::filesystem::exists(socketPath) && std::chrono::steady_clock::now() - started < 60s) {
        ASSERT_FALSE(app.ended()) << "the app ended before it served its socket";
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(std::filesystem::exists(socketPath)) << "the app never served its socket";

    SocketLines early(socketPath.string());
    early.call(1, "list", JSONValue::object({}));

    std::vector<int> flood;
    std::size_t unaccepted = 0;
    while (flood.size() + unaccepted < 1100) {
        try {
            flood.push_back(LineConnection::connect(socketPath.string(), 5s));
        } catch (const IPCTransportError&) {
            ++unaccepted;  // a full backlog or an app that is gone; counted below
        }
    }
    // Asks "list" on every descriptor and counts, within 30 seconds, those answered and those the app ended.
    const testing::FloodOutcome outcome = testing::sendToEach(flood, listLine(), std::chrono::seconds(30));
    std::cout << "of 1100 connections under a limit of 1024: " << outcome.answered << " held and served, "
              << outcome.ended << " refused, " << outcome.neither << " neither, " << unaccepted
              << " not accepted\n";
    EXPECT_EQ(unaccepted, 0u);
    EXPECT_EQ(outcome.neither, 0u);
    EXPECT_GT(outcome.answered, 0u);

    // Held past the 30 seconds after which Qt's pool retires its idle threads.
    const auto floodStarted = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - floodStarted < 35s) {
        const auto status = app.ended();
        ASSERT_FALSE(status) << "the app ended "
                             << std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::steady_clock::now() - floodStarted)
                                    .count()
                             << " s into the flood";
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(early.call(2, "list", JSONValue::object({})).find("watches")->arrayValue()->size(), 0u);

    for (int descriptor : flood) ::close(descriptor);
    // A well-behaved client is served once the flood is gone; the app notices the closes on its own time.
    bool served = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!served && std::chrono::steady_clock::now() < deadline) {
        const int descriptor = LineConnection::connect(socketPath.string(), 5s);
        const std::string line = listLine();
        served =
            ::send(descriptor, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
        pollfd entry{descriptor, POLLIN, 0};
        char byte;
        served = served && ::poll(&entry, 1, 10'000) == 1 && ::recv(descriptor, &byte, 1, 0) == 1;
        ::close(descriptor);
    }
    EXPECT_TRUE(served) << "no new client was served after the flood";
    ASSERT_FALSE(app.ended()) << "the app ended after the flood";

    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    std::optional<int> status;
    for (int attempt = 0; attempt < 1200 && !status; ++attempt) {
        status = app.ended();
        if (!status) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(status) << "the app did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace
}  // namespace tarnwell::e2e
