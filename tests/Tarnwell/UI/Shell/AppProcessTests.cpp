#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "TarnwellCore/JSON/JSONFileStore.h"
#include "TarnwellCore/Model/AppSettings.h"
#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Support/Date.h"
#include "TarnwellCore/Watch/WatchStoreState.h"
#include "tests/Tarnwell/UI/support/UITest.h"
#include "tests/support/BuiltPrograms.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SearchPageWithTitles.h"

namespace tarnwell::ui {
namespace {

using namespace std::chrono_literals;

using testing::appExecutable;

// The built app, started as its own process with a private home and data directory and no forge tools.
class AppProcess {
  public:
    explicit AppProcess(const std::filesystem::path& home) {
        try {
            process_.emplace(std::vector<std::string>{appExecutable().string()},
                             std::map<std::string, std::string>{
                                 {"HOME", home.string()},
                                 {"SHELL", "/bin/sh"},
                                 {"XDG_DATA_HOME", (home / "data").string()},
                                 {"XDG_RUNTIME_DIR", home.string()},
                                 {"PATH", "/nonexistent"},
                                 {"QT_QPA_PLATFORM", "offscreen"},
                             },
                             testing::ChildProcess::Options{.onlyGivenEnvironment = true,
                                                            .input = testing::ChildProcess::Stream::inherit,
                                                            .output = testing::ChildProcess::Stream::inherit,
                                                            .error = testing::ChildProcess::Stream::inherit});
        } catch (const std::system_error& error) {
            error_ = error.code().value();
        }
    }

    pid_t pid() const { return process_ ? process_->pid() : -1; }
    int spawnError() const { return error_; }

    // The wait status, or nothing when the process is still running after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout) { return process_->waitStatus(timeout); }

  private:
    std::optional<testing::ChildProcess> process_;
    int error_ = 0;
};

// Waits until `file` exists, watching its directory (which must exist).
bool awaitFile(const std::filesystem::path& file, std::chrono::milliseconds timeout) {
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return false;
    ::inotify_add_watch(fd, file.parent_path().c_str(), IN_CREATE | IN_MOVED_TO);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool found = std::filesystem::exists(file);
    while (!found && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(1, left.count())));
        char buffer[4096];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        found = std::filesystem::exists(file);
    }
    ::close(fd);
    return found;
}

class AppProcessTests : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(appExecutable())) GTEST_SKIP() << "the app is not built";
        std::filesystem::create_directories(dataDirectory());
    }
    std::filesystem::path dataDirectory() const { return home.path() / "data" / "Tarnwell"; }
    std::filesystem::path socketPath() const { return dataDirectory() / "tarnwell.sock"; }
    // The real helper on the app's socket, sent its "initialize" request (its answer is the first line).
    std::unique_ptr<testing::ChildProcess> startHelper() const {
        auto helper = std::make_unique<testing::ChildProcess>(
            std::vector<std::string>{testing::helperExecutable()},
            std::map<std::string, std::string>{{"TARNWELL_MCP_SOCKET", socketPath().string()},
                                               {"TARNWELL_MCP_NO_LAUNCH", "1"}});
        helper->writeLine(
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
            R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})");
        return helper;
    }

    test::TemporaryDirectory home;
};

TEST_P(AppProcessTests, QuitSignalShutsTheModelDownAndExitsCleanly) {
    AppProcess app(home.path());
    ASSERT_EQ(app.spawnError(), 0);
    ASSERT_TRUE(awaitFile(socketPath(), 60s)) << "the app never served its socket";

    ASSERT_EQ(::kill(app.pid(), GetParam()), 0);
    const auto status = app.wait(120s);
    ASSERT_TRUE(status) << "the app did not end";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    // The socket goes only through the model's shutdown.
    EXPECT_FALSE(std::filesystem::exists(socketPath()));
}

INSTANTIATE_TEST_SUITE_P(Signals, AppProcessTests, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(AppProcessTests, SecondStartHandsOverToTheRunningApp) {
    AppProcess first(home.path());
    ASSERT_EQ(first.spawnError(), 0);
    ASSERT_TRUE(awaitFile(socketPath(), 60s));
    ASSERT_TRUE(awaitFile(dataDirectory() / "app-instance.sock", 60s));

    AppProcess second(home.path());
    const auto status = second.wait(60s);
    ASSERT_TRUE(status) << "the second start did not end";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_FALSE(first.wait(0ms)) << "the running app ended";

    ::kill(first.pid(), SIGTERM);
    const auto firstStatus = first.wait(120s);
    ASSERT_TRUE(firstStatus);
    EXPECT_TRUE(WIFEXITED(*firstStatus) && WEXITSTATUS(*firstStatus) == 0);
}

// The whole app as agents meet it: the real model with its engine, supervisor, watch handler and socket,
// spoken to by the real helper.
TEST_F(AppProcessTests, AnswersTheHelperOverItsSocket) {
    AppProcess app(home.path());
    ASSERT_EQ(app.spawnError(), 0);
    ASSERT_TRUE(awaitFile(socketPath(), 60s)) << "the app never served its socket";

    const auto helper = startHelper();
    const auto initialized = helper->readLine();
    ASSERT_TRUE(initialized);
    EXPECT_NE(initialized->find(R"("id":1)"), std::string::npos) << *initialized;

    helper->writeLine(
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_watches","arguments":{}}})");
    const auto listed = helper->readLine();
    ASSERT_TRUE(listed);
    EXPECT_NE(listed->find(R"(\"watches\" : [])"), std::string::npos) << *listed;
    EXPECT_EQ(listed->find("isError"), std::string::npos) << *listed;

    // A watch the app does not know is refused by the app's own handler, with its sentence.
    helper->writeLine(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"unwatch_pr",)"
                      R"("arguments":{"ref":"nope"}}})");
    const auto refused = helper->readLine();
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("isError"), std::string::npos) << *refused;

    helper->closeInput();
    EXPECT_EQ(helper->wait(), 0);
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    const auto status = app.wait(120s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// Waits until the process `pid` (not necessarily a child) has ended.
bool awaitProcessEnd(pid_t pid, std::chrono::milliseconds timeout) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd entry{fd, POLLIN, 0};
    const bool ended = ::poll(&entry, 1, static_cast<int>(timeout.count())) == 1;
    ::close(fd);
    return ended;
}

// A quit request while a registered command runs stops the command before the app exits, and the app still
// exits cleanly.
TEST_F(AppProcessTests, QuitSignalStopsARunningCommand) {
    const auto pidFile = home.path() / "command.pid";
    WatchCommand command;
    command.id = "serve";
    command.label = "Serve";
    command.run = "echo $$ > '" + pidFile.string() + "'; exec sleep 600";
    command.workingDirectory = home.path().string();
    Watch watch;
    watch.id = "w_1";
    watch.key = PRKey(Forge::github, "github.com", "octo/app", 1);
    watch.nodeID = "PR_1";
    watch.url = *URL::parse("https://github.com/octo/app/pull/1");
    watch.title = "A watched pull request";
    watch.createdAt = Date::now();
    watch.commands = {command};
    WatchStoreState state;
    state.watches = {watch};
    std::filesystem::create_directories(dataDirectory() / "watches");
    JSONFileStore<WatchStoreState>(dataDirectory() / "watches" / "watches.json").save(state);

    AppProcess app(home.path());
    ASSERT_EQ(app.spawnError(), 0);
    ASSERT_TRUE(awaitFile(socketPath(), 60s)) << "the app never served its socket";
    const auto helper = startHelper();
    ASSERT_TRUE(helper->readLine());
    helper->writeLine(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"run_command",)"
                      R"("arguments":{"ref":"w_1","id":"serve"}}})");
    const auto started = helper->readLine();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->find("isError"), std::string::npos) << *started;
    ASSERT_TRUE(awaitFile(pidFile, 60s)) << "the command never ran";
    pid_t commandPID = 0;
    for (int attempt = 0; attempt < 1000 && commandPID == 0; ++attempt) {
        std::ifstream(pidFile) >> commandPID;  // the shell may not have written the number yet
        if (commandPID == 0) std::this_thread::yield();
    }
    ASSERT_GT(commandPID, 0);
    helper->closeInput();
    EXPECT_EQ(helper->wait(), 0);

    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    const auto status = app.wait(120s);
    ASSERT_TRUE(status) << "the app did not end";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_TRUE(awaitProcessEnd(commandPID, 30s)) << "the command outlived the app";
}

// Waits until `file` is replaced (written through a temporary file and renamed into place).
bool awaitReplaced(const std::filesystem::path& file, std::chrono::milliseconds timeout) {
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return false;
    ::inotify_add_watch(fd, file.parent_path().c_str(), IN_MOVED_TO);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool replaced = false;
    while (!replaced && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(1, left.count())));
        alignas(inotify_event) char buffer[4096];
        for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && file.filename() == event->name) replaced = true;
                at += sizeof(inotify_event) + event->len;
            }
        }
    }
    ::close(fd);
    return replaced;
}

// A quit signal that arrives while the window has a hostile forge's answer to show ends the app in order
// within a generous bound: no layout of the main thread holds the quit for long. The stand-in `gh` lists
// pull requests with titles of a megabyte; the window shows them once the list store has taken them, which
// the store marks by writing its hidden file (the one hidden pull request is no longer listed).
TEST_F(AppProcessTests, QuitSignalWhileTheWindowShowsAHostilePageEndsTheAppInOrder) {
    const auto bin = home.path() / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "page.json") << testing::searchPageWithTitles(20, 1'000'000);
    const auto gh = bin / "gh";
    // The app runs with an empty PATH: the stand-in names its programs in full.
    std::ofstream(gh) << "#!/bin/sh\n"
                         "/bin/cat > /dev/null\n"
                         "for argument in \"$@\"; do\n"
                         "  case \"$argument\" in q=*) exec /bin/cat \"${0%/*}/page.json\";; esac\n"
                         "done\n"
                         "echo '{\"data\":{\"viewer\":{\"login\":\"me\"}}}'\n";
    std::filesystem::permissions(gh, std::filesystem::perms::owner_all);
    AppSettings settings;
    settings.sources = {Source(Forge::github, "github.com", "acme")};
    settings.ghPath = gh.string();
    settings.checksForUpdates = false;
    JSONFileStore<AppSettings>(dataDirectory() / "settings.json").save(settings);
    const auto hiddenFile = dataDirectory() / "hidden.json";
    JSONFileStore<std::set<PRKey>>(hiddenFile).save({PRKey(Forge::github, "github.com", "acme/gone", 1)});

    AppProcess app(home.path());
    ASSERT_EQ(app.spawnError(), 0);
    ASSERT_TRUE(awaitFile(socketPath(), 60s)) << "the app never served its socket";
    ASSERT_TRUE(awaitReplaced(hiddenFile, 120s)) << "the list never took the page";

    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    const auto status = app.wait(10s);
    ASSERT_TRUE(status) << "the app was still running 10 s after SIGTERM";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    // The socket goes only through the model's shutdown.
    EXPECT_FALSE(std::filesystem::exists(socketPath()));
}

}  // namespace
}  // namespace tarnwell::ui
