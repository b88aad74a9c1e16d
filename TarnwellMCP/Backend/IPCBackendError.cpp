/*
 * Builds the connection failures as ready-made exceptions: the factories compose the full sentence
 * before construction, because the `Error` base takes it there, and then store the details that
 * callers can read back.
 */
#include "TarnwellMCP/Backend/IPCBackendError.h"

#include <fmt/format.h>

#include <string>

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
    // The path may be moved only now, since the sentence above was formatted from it.
    error.socketPath_ = std::move(socketPath);
    error.timeout_ = timeout;
    error.lastError_ = std::move(lastError);
    return error;
}

IPCBackendError IPCBackendError::interrupted(IPCMethod method) {
    IPCBackendError error(
        Case::interrupted,
        fmt::format("The connection to Tarnwell closed before “{}” completed, so it may or may "
                    "not have taken effect. Call {} to check.",
                    ipcMethodName(method), checkMethod(method)));
    error.method_ = method;
    return error;
}

IPCBackendError IPCBackendError::closed() {
    return IPCBackendError(Case::closed, "The connection to Tarnwell is closed.");
}

std::string_view IPCBackendError::checkMethod(IPCMethod method) {
    // Two look-ups: the first entry names the method that checks on this one, and that method's
    // entry gives the tool name.
    return ipcMethodInfo(ipcMethodInfo(method).checkedWith).tool;
}

std::string IPCBackendError::formatDuration(std::chrono::milliseconds duration) {
    // Rounded half to even in whole milliseconds (no floating point, so the helper needs no libm).
    const long long milliseconds = duration.count();
    long long whole = 0;
    // Zero and negative durations skip the rounding and read "0:00:00".
    if (milliseconds > 0) {
        whole = milliseconds / 1000;
        const long long rest = milliseconds % 1000;
        // An exact half goes to the even second: 2500 ms leaves `whole` at 2, while 3500 ms raises
        // 3 to 4.
        if (rest > 500 || (rest == 500 && whole % 2 == 1)) ++whole;
    }
    return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
}

}  // namespace tarnwell::mcp
