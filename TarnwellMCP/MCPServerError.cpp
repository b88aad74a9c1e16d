/*
 * Builds the error for a call that ran out of time, with a sentence that names the method to check
 * the outcome with before a retry.
 */
#include "TarnwellMCP/MCPServerError.h"

#include "TarnwellMCP/IPCBackendError.h"

namespace tarnwell::mcp {

MCPServerError::MCPServerError(std::string sentence, std::string method, std::chrono::milliseconds timeout)
    : Error(std::move(sentence)), method_(std::move(method)), timeout_(timeout) {}

MCPServerError MCPServerError::callTimedOut(std::string method, std::chrono::milliseconds timeout) {
    std::string sentence =
        "Tarnwell did not answer “" + method + "” within " + IPCBackendError::formatDuration(timeout) +
        ", so it may or may not have taken effect. Call " +
        std::string(IPCBackendError::checkMethod(method)) + " to check before trying again.";
    // `method` is moved only here, once both of its uses in the sentence are done.
    return MCPServerError(std::move(sentence), std::move(method), timeout);
}

}  // namespace tarnwell::mcp
