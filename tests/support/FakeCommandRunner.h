#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "TarnwellCore/Forge/CommandRunner.h"

namespace tarnwell {

// An in-process `CommandRunner` for testing the code that builds tool calls. It answers from a script of
// expected calls, in order, and records every call it receives. A call that differs from the next expected
// one (executable, arguments or standard input) fails the current test with both calls spelled out and
// throws `UnexpectedCall`, so the code under test cannot go on with an invented answer. Expectations left
// unused when the fake is destroyed fail the test too.
class FakeCommandRunner final : public CommandRunner {
  public:
    struct Call {
        std::filesystem::path executable;
        std::vector<std::string> arguments;
        std::optional<std::string> standardInput;
        friend bool operator==(const Call&, const Call&) = default;
    };

    struct UnexpectedCall : std::exception {
        const char* what() const noexcept override { return "FakeCommandRunner: unexpected call"; }
    };

    FakeCommandRunner() = default;
    FakeCommandRunner(const FakeCommandRunner&) = delete;
    FakeCommandRunner& operator=(const FakeCommandRunner&) = delete;
    ~FakeCommandRunner() override;

    // Answers the next call, which must equal `call`, with `result`.
    FakeCommandRunner& expect(Call call, CommandResult result);
    // Answers the next call, which must equal `call`, by throwing `error` (for example a
    // `CommandRunnerError` or `tarnwell::Cancelled`).
    FakeCommandRunner& expectFailure(Call call, std::exception_ptr error);

    // A stop request that is already set when `run` is called throws `Cancelled` without consuming an
    // expectation, as the real runner starts nothing then.
    CommandResult run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& standardInput, std::stop_token stopToken) override;

    std::vector<Call> calls() const;
    std::size_t remainingExpectations() const;

    static CommandResult success(std::string stdout, std::string stderr = {});
    static CommandResult failure(std::int32_t exitCode, std::string stderr, std::string stdout = {});

    static std::string describe(const Call& call);

  private:
    struct Expectation {
        Call call;
        CommandResult result;
        std::exception_ptr error;
    };

    mutable std::mutex mutex_;
    std::vector<Expectation> expectations_;
    std::size_t next_ = 0;
    std::vector<Call> calls_;
};

}  // namespace tarnwell
