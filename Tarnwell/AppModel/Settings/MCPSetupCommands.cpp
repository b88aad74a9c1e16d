/*
 * Joins the agent host's fixed words and the quoted helper path, after a `--` separator, into one
 * shell line.
 */
#include "Tarnwell/AppModel/Settings/MCPSetupCommands.h"

namespace tarnwell {

std::string registerServerCommand(std::string_view serverExecutablePath) {
    return std::string(AgentHostNames::cliName) + " " + std::string(AgentHostNames::addServerSubcommand) +
           " " + std::string(AgentHostNames::serverName) + " -- " + shellQuoted(serverExecutablePath);
}

}  // namespace tarnwell
