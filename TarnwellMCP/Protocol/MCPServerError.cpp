/*
 * Builds the error for a request that ran out of time: the sentence is composed first, then the
 * private constructor stores it beside the method and time-out.
 */
#include "TarnwellMCP/Protocol/MCPServerError.h"

#include "TarnwellMCP/Backend/IPCBackendError.h"

namespace tarnwell::mcp {

MCPServerError::MCPServerError(std::string sentence, IPCMethod method, std::chrono::milliseconds timeout)
    : Error(std::move(sentence)), method_(method), timeout_(timeout) {}

MCPServerError MCPServerError::callTimedOut(IPCMethod method, std::chrono::milliseconds timeout) {
    // A time-out leaves the outcome unknown, so the text names a method for checking first.
    std::string sentence =
        "Tarnwell did not answer “" + std::string(ipcMethodName(method)) + "” within " +
        IPCBackendError::formatDuration(timeout) + ", so it may or may not have taken effect. Call " +
        std::string(IPCBackendError::checkMethod(method)) + " to check before trying again.";
    return MCPServerError(std::move(sentence), method, timeout);
}

}  // namespace tarnwell::mcp
