#pragma once

#include <string>

#include "TarnwellCore/Commands/CommandState.h"

namespace tarnwell {

// One element of the command supervisor's state stream.
struct CommandStateChange {
    std::string watchID;
    std::string commandID;
    CommandState state;

    friend bool operator==(const CommandStateChange&, const CommandStateChange&) = default;
};

}  // namespace tarnwell
