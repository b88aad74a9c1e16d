#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "TarnwellCore/Commands/CommandLauncher.h"
#include "TarnwellCore/Support/Channel.h"
#include "TarnwellCore/Support/Error.h"
#include "TarnwellCore/Support/OneShot.h"
#include "TarnwellCore/Support/Task.h"

namespace tarnwell {

// A child process started by `ProcessCommandLauncher`. Two threads of its own block in `read` and in the
// wait for the child, so no shared executor is ever tied up by a long-running command. Destroying the
// object stops both threads; a child still running then is no longer reaped by it.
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

    // Takes over `outputFD`, the read end of the child's output pipe.
    ProcessLaunchedCommand(std::int32_t pid, int outputFD);
    ~ProcessLaunchedCommand() override;

    ProcessLaunchedCommand(const ProcessLaunchedCommand&) = delete;
    ProcessLaunchedCommand& operator=(const ProcessLaunchedCommand&) = delete;

    std::int32_t pid() const override { return pid_; }
    std::shared_ptr<Channel<std::string>> output() const override { return output_; }
    std::optional<CommandExitStatus> waitForExit(std::stop_token stop = {}) override;
    bool ignoresSignal(int signal) const override;
    void signal(int signal) override;

  private:
    void readOutput(std::stop_token stop);
    void reap(std::stop_token stop);
    // Blocks until the child can be reaped without blocking; false when stopped first.
    bool awaitExitable(const std::stop_token& stop);
    void wake();

    const std::int32_t pid_;
    const int outputFD_;
    // Readable once a stop is requested; both threads poll it beside what they wait for.
    const int wakeFD_;
    std::shared_ptr<Channel<std::string>> output_;
    OneShot<CommandExitStatus> exit_;
    // Set before the child is reaped: until then its id cannot belong to another process.
    mutable std::mutex reapMutex_;
    bool reaping_ = false;
    Task reader_;
    Task reaper_;
};

}  // namespace tarnwell
