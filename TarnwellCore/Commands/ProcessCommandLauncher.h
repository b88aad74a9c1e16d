#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "TarnwellCore/Commands/CommandLauncher.h"
#include "TarnwellCore/Support/Error.h"

namespace tarnwell {

class IOLoop;

// The production launcher: each command leads a new session and process group, reads standard input from
// /dev/null, writes standard output and standard error into one pipe, inherits no other descriptor, and
// starts with default signal dispositions and an empty signal mask. One I/O thread, started with the
// first launch, reads the output and reaps the children of every command it launched.
class ProcessCommandLauncher : public CommandLauncher {
  public:
    class LaunchError : public Error {
      public:
        // "Couldn't start <executable> in <working directory>: <strerror text>."
        LaunchError(CommandLaunchRequest request, int code);
        const CommandLaunchRequest& request() const { return request_; }
        int code() const { return code_; }

      private:
        CommandLaunchRequest request_;
        int code_;
    };

    std::shared_ptr<LaunchedCommand> launch(const CommandLaunchRequest& request) override;
    void signalGroup(std::int32_t processGroupID, int signal) override;
    bool isGroupAlive(std::int32_t processGroupID) override;

  private:
    std::shared_ptr<IOLoop> ioLoop();

    std::mutex mutex_;
    // Shared with the commands, so it lasts as long as the last of them.
    std::shared_ptr<IOLoop> ioLoop_;
};

}  // namespace tarnwell
