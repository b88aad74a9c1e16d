#include "TarnwellMCP/Startup/HelperEntry.h"

#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "TarnwellCore/IPC/AgentHostNames.h"
#include "TarnwellCore/IPC/IPCPaths.h"
#include "TarnwellCore/Support/Text.h"
#include "TarnwellCore/Support/WorkerPool.h"
#include "TarnwellMCP/Backend/IPCBackend.h"
#include "TarnwellMCP/Protocol/ChannelSupport.h"
#include "TarnwellMCP/Protocol/MCPServer.h"
#include "TarnwellMCP/Runtime/DescriptorLineSource.h"
#include "TarnwellMCP/Runtime/StandardIO.h"
#include "TarnwellMCP/Startup/AppLauncher.h"
#include "TarnwellMCP/Startup/ProcessArguments.h"
#include "TarnwellMCP/WaitEvents/EventWaiter.h"
#include "TarnwellMCP/WaitEvents/WaitEventsError.h"
#include "TarnwellMCP/WaitEvents/WaitEventsOptions.h"

namespace tarnwell::mcp::HelperEntry {
namespace {

std::optional<std::string> lookup(const Environment& environment, const std::string& name) {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
}

// strtod's grammar in the C locale, whatever locale the process runs in.
std::optional<double> readCDouble(const std::string& text) {
    // strtod skips leading white space; a value that begins with it does not read.
    if (text.empty() || text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r')) {
        return std::nullopt;
    }
    locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (cLocale == static_cast<locale_t>(0)) return std::nullopt;
    char* end = nullptr;
    const double value = ::strtod_l(text.c_str(), &end, cLocale);
    ::freelocale(cLocale);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string executablePath() {
    // The kernel's name for the running executable is already free of symbolic links and dots, so while
    // it still names this very file it is the resolved path: one readlink and two stats instead of a
    // readlink for every component of the path. A file deleted or replaced since the start takes the full
    // resolution, which finds nothing for a deleted one.
    char name[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", name, sizeof name);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof name && name[0] == '/') {
        std::string path(name, static_cast<std::size_t>(length));
        struct stat named {};
        struct stat running {};
        if (::stat(path.c_str(), &named) == 0 && ::stat("/proc/self/exe", &running) == 0 &&
            named.st_dev == running.st_dev && named.st_ino == running.st_ino) {
            return text::isValidUTF8(path) ? path : "";
        }
    }
    char* resolved = ::realpath("/proc/self/exe", nullptr);
    if (resolved == nullptr) return "";
    std::string path(resolved);
    ::free(resolved);
    if (!text::isValidUTF8(path)) return "";
    return path;
}

std::string usage() {
    constexpr std::string_view prefix = "usage: ";
    std::string text(prefix);
    text += "tarnwell-mcp\n";
    // The wait-events line, indented under the first.
    std::string_view waitEvents = WaitEventsOptions::usageLine;
    if (waitEvents.starts_with(prefix)) waitEvents.remove_prefix(prefix.size());
    text += std::string(prefix.size(), ' ');
    text += waitEvents;
    text += '\n';
    return text;
}

void printError(std::string_view message) {
    std::string line = "tarnwell-mcp: ";
    line += message;
    line += '\n';
    StandardIO::write(line, STDERR_FILENO);
}

void writeStandardOutput(std::string_view bytes) {
    StandardIO::write(bytes, STDOUT_FILENO);
}

std::string socketPath(const Environment& environment) {
    if (auto path = lookup(environment, std::string(AgentHostNames::socketVariable))) return *path;
    return IPCPaths::socketPath(IPCPaths::applicationSupportDirectory(lookup(environment, "XDG_DATA_HOME"),
                                                                      lookup(environment, "HOME")));
}

std::chrono::milliseconds connectTimeout(const Environment& environment) {
    const auto text = lookup(environment, std::string(AgentHostNames::connectTimeoutVariable));
    if (!text) return defaultConnectTimeout;
    const auto seconds = readCDouble(*text);
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return defaultConnectTimeout;
    const double capped = std::min(*seconds, 86400.0);
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::trunc(capped * 1000)));
}

bool launchAllowed(const Environment& environment) {
    return lookup(environment, std::string(AgentHostNames::noLaunchVariable)) !=
           std::optional<std::string>("1");
}

int runHelper(const std::vector<std::string>& arguments) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string ownPath = executablePath();

    std::optional<WaitEventsOptions> waitOptions;
    if (arguments.size() > 1 && arguments[1] == WaitEventsOptions::modeWord) {
        try {
            waitOptions =
                WaitEventsOptions::parse(std::vector<std::string>(arguments.begin() + 2, arguments.end()));
        } catch (const WaitEventsError& error) {
            printError(error.what());
            return 2;
        }
    } else if (arguments.size() > 1 && (arguments[1] == "--help" || arguments[1] == "-h")) {
        writeStandardOutput(usage());
        return 0;
    } else if (arguments.size() > 1) {
        // Nothing is connected or started for a command line the helper does not understand.
        std::string message = "Unknown argument “" + arguments[1] + "”.\n" + usage();
        message.pop_back();
        printError(message);
        return 2;
    }

    // One snapshot, shared by the launch callback and its threads rather than copied into each of them.
    const auto environment = std::make_shared<const Environment>(currentEnvironment());
    const bool mayLaunch = launchAllowed(*environment);

    // Launches run in the background, so the backend never waits for the app to start; one at a time, as
    // a second launch while one is under way would find the app starting. They end soon after starting it
    // and are waited for before the helper exits.
    WorkerPool launches("mcp-launch", 1);
    auto launchApp = [&launches, mayLaunch, ownPath, environment] {
        if (!mayLaunch) return;
        printError("Tarnwell is not accepting connections; launching it.");
        launches.submit([ownPath, environment](std::stop_token) {
            if (auto failure = AppLauncher::launch(ownPath, *environment)) printError(*failure);
        });
    };

    auto backend = std::make_shared<IPCBackend>(socketPath(*environment), connectTimeout(*environment),
                                                maxReconnectDelay, launchApp);
    try {
        backend->start();
    } catch (const std::exception& error) {
        printError(error.what());
        return 1;
    }

    // A socket the helper was pointed at goes into every wait-events command it hands out.
    const std::optional<std::string> customSocket =
        lookup(*environment, std::string(AgentHostNames::socketVariable));

    if (waitOptions) {
        const std::string executable = !ownPath.empty() ? ownPath : (arguments.empty() ? "" : arguments[0]);
        EventWaiter waiter(backend, *waitOptions, executable, recheckInterval, writeStandardOutput,
                           customSocket);
        try {
            waiter.run();
        } catch (const std::exception& error) {
            printError(error.what());
            backend->close();
            return 1;
        }
        backend->close();
        return 0;
    }

    const ChannelSupport channels = ChannelSupport::detect(
        *environment, ProcessArguments::ancestors(ancestorDepth), AgentHostNames::serverName);
    {
        MCPServer server(backend, writeStandardOutput,
                         ownPath.empty() ? std::nullopt : std::optional<std::string>(ownPath), channels,
                         callTimeout, drainTimeout, customSocket);
        // Standard input is read only now that a connection is held, first on this thread, which has
        // nothing else to do: each line is answered as soon as it is read.
        DescriptorLineSource input(STDIN_FILENO);
        server.serve(input);
    }
    backend->close();
    return 0;
}

}  // namespace tarnwell::mcp::HelperEntry
