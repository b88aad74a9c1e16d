#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TarnwellCore/Forge/CommandRunner.h"

namespace tarnwell {

// Runs a program as a direct child with posix_spawn (never through a shell, never searched for on PATH)
// and drives its pipes with poll on the calling thread. The child leads a session and process group of its
// own, watched through a pidfd: a stopped run ends the whole group (a tool's helpers with it), and a
// process id that the system has already handed to someone else is never hit. Having no controlling
// terminal, the tool cannot stop to ask for a password on one.
//
// Every run has a time limit and reads a bounded amount: a tool that waits on a dead network or floods
// its output fails the one call, and never holds the caller or its memory for good.
//
// Copies are independent; the runner keeps no state between runs, so one instance serves parallel callers.
class ProcessCommandRunner final : public CommandRunner {
  public:
    static constexpr std::chrono::milliseconds defaultPipeGracePeriod{500};
    static constexpr std::chrono::milliseconds defaultKillGracePeriod{2000};
    // One forge call of a refresh or a poll: gh and glab answer a page in seconds, a slow enterprise host
    // or network in tens of seconds. Two minutes spares those, while a tool stalled on a dead connection or
    // a credential prompt holds a refresh, and with it every later one, for no longer.
    static constexpr std::chrono::milliseconds defaultTimeLimit{std::chrono::minutes(2)};
    // All the forge calls of one request an agent waits on together: the helper gives up on the app after
    // 60 seconds, and an answer must still be saved and sent within that.
    static constexpr std::chrono::milliseconds defaultWaitedTimeLimit{std::chrono::seconds(40)};
    // Standard output read from one run. The largest answer the clients ask for (100 pull requests with
    // their last 50 comments and reviews, or a search page of 100) is a few megabytes even with every body
    // at the forges' length limits; 64 MiB is out of reach for a real page, and bounds what a broken or
    // hostile tool can make the app hold.
    static constexpr std::size_t standardOutputLimit = 64 * 1024 * 1024;
    // Standard error is only ever read for an error message, whose substance tools print last; the last
    // 8 KiB are kept and the rest dropped as it arrives.
    static constexpr std::size_t standardErrorTail = 8 * 1024;

    // `pipeGracePeriod`: how long output is still read after the child has exited, so a background
    // descendant that keeps the pipes open delays the run by at most this much.
    // `killGracePeriod`: delay between SIGTERM and SIGKILL when a run is stopped.
    // `timeLimit`: a run that lasts longer is stopped as a cancellation would stop it and fails with
    // `CommandRunnerError::TimedOut`.
    // `waitedTimeLimit`: the limit of all runs together of a runner made by `forWaitingCaller`.
    explicit ProcessCommandRunner(std::chrono::milliseconds pipeGracePeriod = defaultPipeGracePeriod,
                                  std::chrono::milliseconds killGracePeriod = defaultKillGracePeriod,
                                  std::chrono::milliseconds timeLimit = defaultTimeLimit,
                                  std::chrono::milliseconds waitedTimeLimit = defaultWaitedTimeLimit);

    CommandResult run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& standardInput, std::stop_token stopToken) override;

    // A copy whose runs all end by `waitedTimeLimit` from now, each also within `timeLimit`.
    std::shared_ptr<CommandRunner> forWaitingCaller() const override;

    // The environment a child gets: `parentEnvironment` ("NAME=value" entries) with the directories where
    // package managers put the forge tools in front of PATH.
    static std::vector<std::string> childEnvironment(const std::vector<std::string>& parentEnvironment);

    std::chrono::milliseconds pipeGracePeriod() const noexcept { return pipeGracePeriod_; }
    std::chrono::milliseconds killGracePeriod() const noexcept { return killGracePeriod_; }
    std::chrono::milliseconds timeLimit() const noexcept { return timeLimit_; }
    std::chrono::milliseconds waitedTimeLimit() const noexcept { return waitedTimeLimit_; }

  private:
    std::chrono::milliseconds pipeGracePeriod_;
    std::chrono::milliseconds killGracePeriod_;
    std::chrono::milliseconds timeLimit_;
    std::chrono::milliseconds waitedTimeLimit_;
    // Set on a runner made by `forWaitingCaller`: when its runs must have ended.
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace tarnwell
