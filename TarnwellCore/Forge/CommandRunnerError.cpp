/*
 * Turns a failure of the command runner into an exception whose message is a finished English
 * sentence. The factories pack their arguments into one alternative of the `Case` variant and hand
 * it to the constructor. That builds the message from the case through `sentence` and then keeps
 * the case itself, so callers can read or compare the exact values later.
 */
#include "TarnwellCore/Forge/CommandRunnerError.h"

#include <fmt/format.h>

#include <cstring>
#include <string>

#include "TarnwellCore/Support/SystemErrorText.h"

namespace tarnwell {
namespace {

// Whole minutes read as minutes and the rest as seconds: 120000 ms gives "2 minutes", but 90000 ms
// gives "90 seconds" because a remainder is left.
std::string durationText(std::chrono::milliseconds limit) {
    constexpr std::chrono::milliseconds minute = std::chrono::minutes(1);
    if (limit >= minute && limit % minute == std::chrono::milliseconds(0)) {
        const auto minutes = limit / minute;
        return minutes == 1 ? "1 minute" : fmt::format("{} minutes", minutes);
    }
    if (limit.count() == 1000) {
        return "1 second";
    }
    // `{:g}` drops trailing zeros, so 1500 ms reads "1.5 seconds" and 5000 ms reads "5 seconds".
    return fmt::format("{:g} seconds", static_cast<double>(limit.count()) / 1000.0);
}

std::string sizeText(std::size_t bytes) {
    constexpr std::size_t mebibyte = 1024 * 1024;
    // Exact multiples alone are shortened, so no limit is rounded: 2097152 gives "2 MB", 1500000
    // stays "1500000 bytes".
    if (bytes >= mebibyte && bytes % mebibyte == 0) {
        return fmt::format("{} MB", bytes / mebibyte);
    }
    return fmt::format("{} bytes", bytes);
}

std::string sentence(const CommandRunnerError::Case& errorCase) {
    if (const auto* launch = std::get_if<CommandRunnerError::LaunchFailed>(&errorCase)) {
        return fmt::format("Couldn't start {}: {}.", launch->executable.string(),
                           systemErrorText(launch->errorNumber));
    }
    if (const auto* timeout = std::get_if<CommandRunnerError::TimedOut>(&errorCase)) {
        return fmt::format("{} didn't finish within {} and was stopped.",
                           timeout->executable.filename().string(), durationText(timeout->limit));
    }
    // The last alternative is fetched without a test; a fourth one added to `Case` needs its own
    // branch above, or `std::get` throws here.
    const auto& tooLarge = std::get<CommandRunnerError::OutputTooLarge>(errorCase);
    return fmt::format("{} wrote more than {} of output and was stopped.",
                       tooLarge.executable.filename().string(), sizeText(tooLarge.limit));
}

}  // namespace

// The base class is initialised before `case_`, so `sentence` reads the case before it is moved
// from.
CommandRunnerError::CommandRunnerError(Case errorCase)
    : Error(sentence(errorCase)), case_(std::move(errorCase)) {}

CommandRunnerError CommandRunnerError::launchFailed(std::filesystem::path executable, int errorNumber) {
    return CommandRunnerError(LaunchFailed{std::move(executable), errorNumber});
}

CommandRunnerError CommandRunnerError::timedOut(std::filesystem::path executable,
                                                std::chrono::milliseconds limit) {
    return CommandRunnerError(TimedOut{std::move(executable), limit});
}

CommandRunnerError CommandRunnerError::outputTooLarge(std::filesystem::path executable, std::size_t limit) {
    return CommandRunnerError(OutputTooLarge{std::move(executable), limit});
}

}  // namespace tarnwell
