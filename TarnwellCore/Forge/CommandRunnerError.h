#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <variant>

#include "TarnwellCore/Support/Error.h"

namespace tarnwell {

// Failures of the command runner itself, as opposed to a tool that ran and exited with a non-zero status.
class CommandRunnerError : public Error {
  public:
    // The program could not be started (missing, not executable, out of resources).
    struct LaunchFailed {
        std::filesystem::path executable;
        int errorNumber = 0;
        friend bool operator==(const LaunchFailed&, const LaunchFailed&) = default;
    };
    // The program ran longer than the runner's time-out and was stopped.
    struct TimedOut {
        std::filesystem::path executable;
        std::chrono::milliseconds limit{0};
        friend bool operator==(const TimedOut&, const TimedOut&) = default;
    };
    // The program wrote more to its standard output than a run may read, and was stopped.
    struct OutputTooLarge {
        std::filesystem::path executable;
        std::size_t limit = 0;
        friend bool operator==(const OutputTooLarge&, const OutputTooLarge&) = default;
    };
    using Case = std::variant<LaunchFailed, TimedOut, OutputTooLarge>;

    explicit CommandRunnerError(Case errorCase);

    static CommandRunnerError launchFailed(std::filesystem::path executable, int errorNumber);
    static CommandRunnerError timedOut(std::filesystem::path executable, std::chrono::milliseconds limit);
    static CommandRunnerError outputTooLarge(std::filesystem::path executable, std::size_t limit);

    const Case& errorCase() const noexcept { return case_; }

    friend bool operator==(const CommandRunnerError& a, const CommandRunnerError& b) {
        return a.case_ == b.case_;
    }

  private:
    Case case_;
};

}  // namespace tarnwell
