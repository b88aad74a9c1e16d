// headless-host: the app's agent services without a display, built by the app model's own composition
// (AgentServices), for end-to-end tests.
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
#include <memory>
#include <optional>
#include <string>

#include "Tarnwell/AppModel/Services/AgentServices.h"
#include "Tarnwell/AppModel/Services/AppModelServices.h"
#include "TarnwellCore/IPC/IPCPaths.h"
#include "TarnwellCore/IPCServer/DescriptorLimit.h"
#include "TarnwellCore/Support/Clock.h"
#include "TarnwellCore/Support/MallocTuning.h"

namespace {

using namespace tarnwell;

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
    // As the app does, before any thread starts: the watch engine's memory is then what the app's would be.
    tuneMalloc();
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

    // As the app does, before anything reads the data folder.
    try {
        IPCPaths::checkFolderOwners(dataDirectory.string(), ::getuid());
    } catch (const std::exception& error) {
        std::cerr << "headless-host: " << error.what() << "\n";
        return 1;
    }
    // The app's own composition of the services, with the app's forge clients for the tools given.
    const AppModelServices services =
        AppModelServices::production(AppModelServices::productionWatchHandler, std::nullopt);
    ToolLocations tools;
    if (options.gh) tools[Forge::github] = *options.gh;
    if (options.glab) tools[Forge::gitlab] = *options.glab;
    AgentServices agents = AgentServices::compose(services, services.makeClients(tools), dataDirectory,
                                                  socketPath, SystemClock::shared());

    try {
        agents.server->start();
    } catch (const std::exception& error) {
        std::cerr << "headless-host: " << error.what() << "\n";
        return 1;
    }
    if (options.pollSeconds) agents.engine->startPolling(std::chrono::seconds(*options.pollSeconds));
    std::cout << "ready " << socketPath << std::endl;

    waitForStop(signalDescriptor);

    // The app's order of shutting down: no new requests, then no polls, then no commands.
    agents.server->stop();
    agents.engine->stopPolling();
    agents.supervisor->stopAll();
    agents = {};
    ::close(signalDescriptor);
    return 0;
}
