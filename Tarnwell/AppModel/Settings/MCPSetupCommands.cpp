#include "Tarnwell/AppModel/Settings/MCPSetupCommands.h"

namespace tarnwell {

std::string shellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::string registerServerCommand(std::string_view serverExecutablePath) {
    return std::string(AgentHostNames::cliName) + " " + std::string(AgentHostNames::addServerSubcommand) +
           " " + std::string(AgentHostNames::serverName) + " -- " + shellQuoted(serverExecutablePath);
}

}  // namespace tarnwell
