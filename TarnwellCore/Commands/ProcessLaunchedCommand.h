#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "TarnwellCore/Commands/CommandLauncher.h"
#include "TarnwellCore/Support/Channel.h"
#include "TarnwellCore/Support/Error.h"
#include "TarnwellCore/Support/FileDescriptor.h"

namespace tarnwell {

class IOLoop;

// A child process started by `ProcessCommandLauncher`. Its output pipe and its process descriptor are
// served by the launcher's one I/O thread, which reads the output and reaps the child for every command,
// so a long-running command ties up no thread of its own. Destroying the object stops both; a child still
// running then is no longer reaped by it.
class ProcessLaunchedCommand : public LaunchedCommand {
  public:
    // The exit of the child could not be learned (someone else reaped it).
    class WaitError : public Error {
      public:
        WaitError(std::int32_t pid, int code);
        std::int32_t pid() const { return pid_; }
        int code() const { return code_; }

      private:
        std::int32_t pid_;
        int code_;
    };

    // Takes over `output`, the read end of the child's output pipe, and serves it on `loop`, without the
    // first `beginMarker` when there is one.
    ProcessLaunchedCommand(std::int32_t pid, FileDescriptor output, std::shared_ptr<IOLoop> loop,
                           std::string beginMarker = {});
    ~ProcessLaunchedCommand() override;

    ProcessLaunchedCommand(const ProcessLaunchedCommand&) = delete;
    ProcessLaunchedCommand& operator=(const ProcessLaunchedCommand&) = delete;

    std::int32_t pid() const override { return pid_; }
    std::shared_ptr<Channel<std::string>> output() const override;
    std::optional<CommandExitStatus> waitForExit(std::stop_token stop = {}) override;
    void setReadyHandler(std::function<void()> ready) override;
    SignalHandling signalHandling(int signal) const override;
    void signal(int signal) override;
    bool commandHasBegun() override;

  private:
    // What the I/O thread works on; it outlives this object until the thread has let go of it.
    struct Core;

    const std::int32_t pid_;
    const std::shared_ptr<IOLoop> loop_;
    const std::shared_ptr<Core> core_;
};

}  // namespace tarnwell
