#pragma once

#include <string>

namespace tarnwell {

// Something about a running command that its state does not show, sent on the supervisor's activity
// stream: its log received output, or it began to stop (a stop, or the wind-down of what its shell left
// behind), which `isStopping` then reports.
struct CommandActivity {
    enum class Kind { output, stopping };

    std::string watchID;
    std::string commandID;
    Kind kind = Kind::output;

    friend bool operator==(const CommandActivity&, const CommandActivity&) = default;
};

}  // namespace tarnwell
