#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarnwell {

// How one finished run of an outside program ended. A non-zero exit code is a normal result; the caller
// decides what it means.
struct CommandResult {
    // The exit status; 128 plus the signal number when a signal ended the child.
    std::int32_t exitCode = 0;
    // Raw bytes, in the order the child wrote them. (glibc defines `stdout` and `stderr` as macros that
    // expand to themselves, so these member names are safe.)
    std::string stdout;
    std::string stderr;
    // Set only when a signal ended the child.
    std::optional<std::int32_t> terminationSignal;

    friend bool operator==(const CommandResult&, const CommandResult&) = default;
};

// Runs one outside program to completion. Implementations block the calling thread until the child has
// ended; a stop request on `stopToken` ends the child and the call throws `tarnwell::Cancelled`. Failures
// of the runner itself (the program cannot be started, it runs past its time limit, it writes more than can
// be read) are `CommandRunnerError`.
class CommandRunner {
  public:
    virtual ~CommandRunner() = default;

    // `executable` is used as given, never searched for on PATH. `standardInput` absent means the null
    // device; present (even empty) means a pipe carrying those bytes.
    virtual CommandResult run(const std::filesystem::path& executable,
                              const std::vector<std::string>& arguments,
                              const std::optional<std::string>& standardInput, std::stop_token stopToken) = 0;

    // A runner for the runs of one request that someone waits on (an agent's add or watch over the
    // socket): together they end within the runner's shorter limit for such requests, counted from this
    // call. Null when this runner has no such limit; the caller then goes on with this runner.
    virtual std::shared_ptr<CommandRunner> forWaitingCaller() const { return nullptr; }
};

}  // namespace tarnwell
