// headless-host: the app's agent services without a display, wired as the app wires them, for end-to-end
// tests.
//
//   headless-host --data-home DIR [--gh PATH] [--glab PATH] [--poll-interval SECONDS]
//
// DIR plays the part of XDG_DATA_HOME: the watch files live in DIR/Tarnwell/watches, command logs in
// DIR/Tarnwell/commands, and the socket is DIR/Tarnwell/tarnwell.sock, where tarnwell-mcp looks for it when
// it runs with XDG_DATA_HOME=DIR. Each of --gh and --glab gives that forge a client running the tool at
// PATH; a forge without one has no client. With --poll-interval the watches are polled every SECONDS (at
// least 1), so new forge activity becomes live events; without it nothing polls. The environment variables
// TARNWELL_HOST_DATA_HOME, TARNWELL_HOST_GH, TARNWELL_HOST_GLAB and TARNWELL_HOST_POLL_INTERVAL stand in
// for missing flags. Commands run with this process's
// environment and its SHELL.
//
// Once listening it prints "ready <socket path>" on standard output. It stops, removing its socket, when
// standard input reaches its end or on SIGTERM or SIGINT; exit status 0, or 2 for bad usage and 1 when the
// server cannot start.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "TarnwellCore/Commands/CommandSupervisor.h"
#include "TarnwellCore/Commands/ProcessCommandLauncher.h"
#include "TarnwellCore/Forge/GitHubClient.h"
#include "TarnwellCore/Forge/GitLabClient.h"
#include "TarnwellCore/Forge/ProcessCommandRunner.h"
#include "TarnwellCore/IPC/DescriptorLimit.h"
#include "TarnwellCore/IPC/IPCPaths.h"
#include "TarnwellCore/IPC/IPCServer.h"
#include "TarnwellCore/IPC/WatchIPCHandler.h"
#include "TarnwellCore/Support/Clock.h"
#include "TarnwellCore/Watch/WatchEngine.h"
#include "TarnwellCore/Watch/WatchPoller.h"

extern char** environ;

namespace {

using namespace tarnwell;

// Carries the handler's pushes to the server. The server owns the handler, so the relay holds the server
// weakly; it learns of it once the server exists.
class PushRelay {
  public:
    void setServer(const std::shared_ptr<IPCServer>& server) {
        std::lock_guard lock(mutex_);
        server_ = server;
    }

    // Calls the server after releasing the lock; false when the server is gone or the connection closed.
    bool push(const IPCPush& push, IPCConnectionID connection) {
        std::shared_ptr<IPCServer> server;
        {
            std::lock_guard lock(mutex_);
            server = server_.lock();
        }
        return server != nullptr && server->push(push.topic, push.payload, connection);
    }

  private:
    std::mutex mutex_;
    std::weak_ptr<IPCServer> server_;
};

struct Options {
    std::string dataHome;
    std::optional<std::string> gh;
    std::optional<std::string> glab;
    std::optional<long> pollSeconds;
};

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

[[noreturn]] void usage(const std::string& problem) {
    std::cerr
        << "headless-host: " << problem
        << "\nusage: headless-host --data-home DIR [--gh PATH] [--glab PATH] [--poll-interval SECONDS]\n";
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    std::optional<std::string> dataHome = environmentValue("TARNWELL_HOST_DATA_HOME");
    options.gh = environmentValue("TARNWELL_HOST_GH");
    options.glab = environmentValue("TARNWELL_HOST_GLAB");
    std::optional<std::string> pollInterval = environmentValue("TARNWELL_HOST_POLL_INTERVAL");
    for (int index = 1; index < argc; ++index) {
        const std::string flag = argv[index];
        if (index + 1 >= argc) usage("missing value of " + flag);
        const std::string value = argv[++index];
        if (flag == "--data-home") {
            dataHome = value;
        } else if (flag == "--gh") {
            options.gh = value;
        } else if (flag == "--glab") {
            options.glab = value;
        } else if (flag == "--poll-interval") {
            pollInterval = value;
        } else {
            usage("unknown option " + flag);
        }
    }
    if (!dataHome) usage("no data home");
    options.dataHome = *dataHome;
    if (pollInterval) {
        char* end = nullptr;
        const long seconds = std::strtol(pollInterval->c_str(), &end, 10);
        if (pollInterval->empty() || *end != '\0' || seconds < 1) usage("bad poll interval " + *pollInterval);
        options.pollSeconds = seconds;
    }
    return options;
}

std::map<std::string, std::string> currentEnvironment() {
    std::map<std::string, std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) result.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return result;
}

// Blocks until standard input ends or a stop signal arrives (the signals are blocked in every thread, so
// only the signal descriptor sees them).
void waitForStop(int signalDescriptor) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signalDescriptor, POLLIN, 0}};
    char buffer[4096];
    while (true) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents != 0) {
            const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    // As the app does: the socket's connections take their share of this limit.
    DescriptorLimit::raiseToHardLimit();

    ::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Before any thread starts, so every thread inherits the mask.
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalDescriptor = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalDescriptor < 0) {
        std::cerr << "headless-host: signalfd: " << std::strerror(errno) << "\n";
        return 1;
    }

    const std::filesystem::path dataDirectory = std::filesystem::path(options.dataHome) / "Tarnwell";
    const std::string socketPath = IPCPaths::socketPath(options.dataHome);

    auto runner = std::make_shared<ProcessCommandRunner>();
    ForgeClients clients;
    if (options.gh) clients[Forge::github] = std::make_shared<GitHubClient>(*options.gh, runner);
    if (options.glab) clients[Forge::gitlab] = std::make_shared<GitLabClient>(*options.glab, runner);

    // The app's order: engine, supervisor, relay, handler, server; the relay learns of the server last.
    auto clock = SystemClock::shared();
    auto engine = std::make_shared<WatchEngine>(clients, dataDirectory / "watches", clock);
    auto supervisor = std::make_shared<CommandSupervisor>(
        [weakEngine = std::weak_ptr(engine)] {
            auto strong = weakEngine.lock();
            return strong ? strong->watches() : std::vector<Watch>{};
        },
        engine->changes(), std::make_shared<ProcessCommandLauncher>(), dataDirectory, currentEnvironment(),
        clock);
    auto relay = std::make_shared<PushRelay>();
    auto handler = std::make_shared<WatchIPCHandler>(
        engine, supervisor,
        [relay](const IPCPush& push, IPCConnectionID connection) { return relay->push(push, connection); });
    auto server = std::make_shared<IPCServer>(socketPath, handler);
    relay->setServer(server);
    server->setOnDisconnect([weakHandler = std::weak_ptr(handler)](IPCConnectionID connection) {
        if (auto strong = weakHandler.lock()) strong->connectionClosed(connection);
    });

    try {
        server->start();
    } catch (const std::exception& error) {
        std::cerr << "headless-host: " << error.what() << "\n";
        return 1;
    }
    WatchPoller poller(engine, clock);
    if (options.pollSeconds) poller.start(std::chrono::seconds(*options.pollSeconds));
    std::cout << "ready " << socketPath << std::endl;

    waitForStop(signalDescriptor);

    poller.stop();
    server->stop();
    supervisor->stopAll();
    server.reset();
    ::close(signalDescriptor);
    return 0;
}
