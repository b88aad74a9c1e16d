/*
 * Makes the exceptions for a failed connection, with methods given by name: a factory formats the
 * sentence first, hands it to the private constructor and then fills in the matching fields.
 */
#include "TarnwellMCP/IPCBackendError.h"

#include <fmt/format.h>

#include <cmath>

namespace tarnwell::mcp {

IPCBackendError::IPCBackendError(Case errorCase, std::string sentence)
    : Error(std::move(sentence)), case_(errorCase) {}

IPCBackendError IPCBackendError::appUnavailable(std::string socketPath, std::chrono::milliseconds timeout,
                                                std::optional<std::string> lastError) {
    std::string sentence =
        fmt::format("Tarnwell isn't running: nothing accepted a connection at {} within {}.", socketPath,
                    formatDuration(timeout));
    if (lastError) sentence += " Last error: " + *lastError;
    IPCBackendError error(Case::appUnavailable, std::move(sentence));
    error.socketPath_ = std::move(socketPath);
    error.timeout_ = timeout;
    error.lastError_ = std::move(lastError);
    return error;
}

IPCBackendError IPCBackendError::interrupted(std::string method) {
    IPCBackendError error(
        Case::interrupted,
        fmt::format("The connection to Tarnwell closed before “{}” completed, so it may or may "
                    "not have taken effect. Call {} to check.",
                    method, checkMethod(method)));
    // Moved last, because both the sentence and `checkMethod` read the name.
    error.method_ = std::move(method);
    return error;
}

IPCBackendError IPCBackendError::closed() {
    return IPCBackendError(Case::closed, "The connection to Tarnwell is closed.");
}

// The four command methods are checked through the command's state; other names, unknown ones
// included, fall back to the list of watches. The returned views point at literals, so they
// outlive the argument.
std::string_view IPCBackendError::checkMethod(std::string_view method) {
    if (method == "set_commands" || method == "run_command" || method == "stop_command" ||
        method == "command_status") {
        return "command_status";
    }
    return "list_watches";
}

std::string IPCBackendError::formatDuration(std::chrono::milliseconds duration) {
    // `nearbyint` follows the current rounding mode, by default half to even: 2500 ms gives 2 and
    // 3500 ms gives 4.
    double seconds = std::nearbyint(static_cast<double>(duration.count()) / 1000.0);  // half to even
    // Negative durations are raised to zero here, before the split into hours, minutes and
    // seconds.
    auto whole = static_cast<long long>(std::max(0.0, seconds));
    return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
}

}  // namespace tarnwell::mcp
