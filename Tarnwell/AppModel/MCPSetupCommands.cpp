/*
 * Builds the command that registers the server, with its path quoted for a POSIX shell.
 */
#include "Tarnwell/AppModel/MCPSetupCommands.h"

namespace tarnwell {

std::string shellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            // Closes the quote, adds an escaped one and reopens: a'b becomes 'a'\''b'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::string registerServerCommand(std::string_view serverExecutablePath) {
    return "claude mcp add tarnwell -- " + shellQuoted(serverExecutablePath);
}

}  // namespace tarnwell
