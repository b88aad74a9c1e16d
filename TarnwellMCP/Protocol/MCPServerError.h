#pragma once

#include <chrono>
#include <string>

#include "TarnwellCore/IPC/IPCMethod.h"
#include "TarnwellCore/Support/Error.h"

namespace tarnwell::mcp {

// The app did not answer a tool's request in time. `what()` is the tool result text the agent sees.
class MCPServerError : public Error {
  public:
    // "Tarnwell did not answer “<method>” within <h:mm:ss>, so it may or may not have taken effect. Call
    // <check tool> to check before trying again."
    static MCPServerError callTimedOut(IPCMethod method, std::chrono::milliseconds timeout);

    IPCMethod method() const { return method_; }
    std::chrono::milliseconds timeout() const { return timeout_; }

    friend bool operator==(const MCPServerError& a, const MCPServerError& b) {
        return a.method_ == b.method_ && a.timeout_ == b.timeout_;
    }

  private:
    MCPServerError(std::string sentence, IPCMethod method, std::chrono::milliseconds timeout);

    IPCMethod method_;
    std::chrono::milliseconds timeout_;
};

}  // namespace tarnwell::mcp
