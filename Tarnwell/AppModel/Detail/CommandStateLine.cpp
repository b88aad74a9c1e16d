/*
 * Turns a command's state into the texts, colour and button mode its view shows. The state is a
 * variant, and each alternative maps to one line with an optional longer help text; dates go
 * through the shared date texts in the caller's locale. Nothing is stored, so each call depends
 * only on its arguments.
 */
#include "Tarnwell/AppModel/Detail/CommandStateLine.h"

#include <algorithm>
#include <type_traits>

namespace tarnwell {

CommandStateLine commandStateLine(const CommandState& state, const DateTextLocale& locale) {
    return std::visit(
        [&](const auto& value) -> CommandStateLine {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, CommandState::NotRunning>) {
                return {"Not running", PaletteColor::secondary, std::nullopt};
            } else if constexpr (std::is_same_v<T, CommandState::Running>) {
                return {"Running · started " + shortTimeText(value.startedAt, locale), PaletteColor::green,
                        "Process " + std::to_string(value.pid) + ", started " +
                            abbreviatedDateText(value.startedAt, TimeTextStyle::standard, locale)};
            } else if constexpr (std::is_same_v<T, CommandState::Exited>) {
                const std::string help =
                    "Ended " + abbreviatedDateText(value.endedAt, TimeTextStyle::standard, locale);
                // The order matters: a command that was stopped reads "Stopped" in the neutral
                // colour even if a signal ended it, so a deliberate stop is not shown in red.
                if (value.stopped) return {"Stopped", PaletteColor::secondary, help};
                // `status` holds the signal number here, so 15 reads "Ended by signal 15";
                // otherwise it is the exit status, and only 0 avoids red.
                if (value.signaled)
                    return {"Ended by signal " + std::to_string(value.status), PaletteColor::red, help};
                return {"Exited with status " + std::to_string(value.status),
                        value.status == 0 ? PaletteColor::secondary : PaletteColor::red, help};
            } else {
                return {"Failed: " + value.message, PaletteColor::red, std::nullopt};
            }
        },
        state.value);
}

CommandButtonMode commandButtonMode(const CommandState& state, bool isStopping) {
    // Checked first, because the state can still be running while the stop is under way.
    if (isStopping) return CommandButtonMode::stopping;
    return std::holds_alternative<CommandState::Running>(state.value) ? CommandButtonMode::stop
                                                                      : CommandButtonMode::run;
}

std::string commandOutputText(const std::string& output) {
    return output.empty() ? "No output" : output;
}

double commandOutputBoxHeight(double contentHeight) {
    // A content height of 0 gives 1, 100 stays 100 and 600 gives 240.
    return std::clamp(contentHeight, 1.0, 240.0);
}

}  // namespace tarnwell
