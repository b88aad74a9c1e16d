#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "TarnwellCore/Forge/CommandRunner.h"

namespace tarnwell {

// Runs a program as a direct child with posix_spawn (never through a shell, never searched for on PATH)
// and drives its pipes with poll on the calling thread. The child is watched and signalled through a
// pidfd, so a process id that the system has already handed to someone else is never hit.
//
// Copies are independent; the runner keeps no state between runs, so one instance serves parallel callers.
class ProcessCommandRunner final : public CommandRunner {
  public:
    static constexpr std::chrono::milliseconds defaultPipeGracePeriod{500};
    static constexpr std::chrono::milliseconds defaultKillGracePeriod{2000};

    // `pipeGracePeriod`: how long output is still read after the child has exited, so a background
    // descendant that keeps the pipes open delays the run by at most this much.
    // `killGracePeriod`: delay between SIGTERM and SIGKILL when a run is stopped.
    // `timeout`: when set, a run that lasts longer is stopped as a cancellation would stop it and fails
    // with `CommandRunnerError::TimedOut`.
    explicit ProcessCommandRunner(std::chrono::milliseconds pipeGracePeriod = defaultPipeGracePeriod,
                                  std::chrono::milliseconds killGracePeriod = defaultKillGracePeriod,
                                  std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    CommandResult run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& standardInput, std::stop_token stopToken) override;

    // The environment a child gets: `parentEnvironment` ("NAME=value" entries) with the directories where
    // package managers put the forge tools in front of PATH.
    static std::vector<std::string> childEnvironment(const std::vector<std::string>& parentEnvironment);

    std::chrono::milliseconds pipeGracePeriod() const noexcept { return pipeGracePeriod_; }
    std::chrono::milliseconds killGracePeriod() const noexcept { return killGracePeriod_; }
    std::optional<std::chrono::milliseconds> timeout() const noexcept { return timeout_; }

  private:
    std::chrono::milliseconds pipeGracePeriod_;
    std::chrono::milliseconds killGracePeriod_;
    std::optional<std::chrono::milliseconds> timeout_;
};

}  // namespace tarnwell
