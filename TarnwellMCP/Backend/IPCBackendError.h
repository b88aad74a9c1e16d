#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "TarnwellCore/IPC/IPCMethod.h"
#include "TarnwellCore/Support/Error.h"

namespace tarnwell::mcp {

// Failures of the helper's connection to the app. `what()` is the sentence shown to the agent or printed.
class IPCBackendError : public Error {
  public:
    enum class Case { appUnavailable, interrupted, closed };

    // "Tarnwell isn't running: nothing accepted a connection at <path> within <h:mm:ss>." and, when there
    // is one, " Last error: <last error>".
    static IPCBackendError appUnavailable(std::string socketPath, std::chrono::milliseconds timeout,
                                          std::optional<std::string> lastError);
    // The connection ended while `method` was in flight and it is not safe to send again.
    static IPCBackendError interrupted(IPCMethod method);
    static IPCBackendError closed();

    // The tool an agent can call to see whether an interrupted `method` took effect.
    static std::string_view checkMethod(IPCMethod method);

    // Whole seconds (rounded half to even) as h:mm:ss: 15 seconds read "0:00:15".
    static std::string formatDuration(std::chrono::milliseconds duration);

    Case errorCase() const { return case_; }
    const std::string& socketPath() const { return socketPath_; }
    std::chrono::milliseconds timeout() const { return timeout_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    const std::optional<IPCMethod>& method() const { return method_; }

    friend bool operator==(const IPCBackendError& a, const IPCBackendError& b) {
        return a.case_ == b.case_ && a.socketPath_ == b.socketPath_ && a.timeout_ == b.timeout_ &&
               a.lastError_ == b.lastError_ && a.method_ == b.method_;
    }

  private:
    IPCBackendError(Case errorCase, std::string sentence);

    Case case_;
    std::string socketPath_;
    std::chrono::milliseconds timeout_{0};
    std::optional<std::string> lastError_;
    std::optional<IPCMethod> method_;
};

}  // namespace tarnwell::mcp
