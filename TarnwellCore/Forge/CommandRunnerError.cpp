#include "TarnwellCore/Forge/CommandRunnerError.h"

#include <fmt/format.h>

#include <cstring>
#include <string>

#include "TarnwellCore/Support/SystemErrorText.h"

namespace tarnwell {
namespace {

std::string durationText(std::chrono::milliseconds limit) {
    const double seconds = static_cast<double>(limit.count()) / 1000.0;
    if (limit.count() == 1000) {
        return "1 second";
    }
    return fmt::format("{:g} seconds", seconds);
}

std::string sentence(const CommandRunnerError::Case& errorCase) {
    if (const auto* launch = std::get_if<CommandRunnerError::LaunchFailed>(&errorCase)) {
        return fmt::format("Couldn't start {}: {}.", launch->executable.string(),
                           systemErrorText(launch->errorNumber));
    }
    const auto& timeout = std::get<CommandRunnerError::TimedOut>(errorCase);
    return fmt::format("{} didn't finish within {} and was stopped.", timeout.executable.filename().string(),
                       durationText(timeout.limit));
}

}  // namespace

CommandRunnerError::CommandRunnerError(Case errorCase)
    : Error(sentence(errorCase)), case_(std::move(errorCase)) {}

CommandRunnerError CommandRunnerError::launchFailed(std::filesystem::path executable, int errorNumber) {
    return CommandRunnerError(LaunchFailed{std::move(executable), errorNumber});
}

CommandRunnerError CommandRunnerError::timedOut(std::filesystem::path executable,
                                                std::chrono::milliseconds limit) {
    return CommandRunnerError(TimedOut{std::move(executable), limit});
}

}  // namespace tarnwell
