#pragma once

#include <optional>
#include <string>

#include "Tarnwell/AppModel/Common/DateTexts.h"
#include "Tarnwell/AppModel/Common/PaletteColor.h"
#include "TarnwellCore/Commands/CommandState.h"

namespace tarnwell {

// The one-line description of a registered command's state.
struct CommandStateLine {
    std::string text;
    PaletteColor color = PaletteColor::secondary;
    std::optional<std::string> help;
    friend bool operator==(const CommandStateLine&, const CommandStateLine&) = default;
};

CommandStateLine commandStateLine(const CommandState& state, const DateTextLocale& locale = {});

// What the run button of a command shows.
enum class CommandButtonMode { stopping, stop, run };
CommandButtonMode commandButtonMode(const CommandState& state, bool isStopping);

// The output box's text: the output, or "No output" while there is none.
std::string commandOutputText(const std::string& output);

// The output box's height for a content height: at least 1, at most 240.
double commandOutputBoxHeight(double contentHeight);

}  // namespace tarnwell
