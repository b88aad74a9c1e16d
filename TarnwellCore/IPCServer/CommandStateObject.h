#pragma once

#include "TarnwellCore/JSON/JSONValue.h"
#include "TarnwellCore/Model/Watch.h"
#include "TarnwellCore/Model/WatchCommand.h"

namespace tarnwell {

class CommandSupervisor;

// Describes one registered command of a watch for agents: the command itself, its state with the keys of
// that state, and the cleaned last 100 lines of its output. Without a supervisor every command is not
// running and has no output.
JSONValue commandStateObject(const Watch& watch, const WatchCommand& command,
                             const CommandSupervisor* supervisor);

}  // namespace tarnwell
