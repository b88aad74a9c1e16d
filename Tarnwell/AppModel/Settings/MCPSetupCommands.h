#pragma once

#include <string>
#include <string_view>

#include "TarnwellCore/IPC/AgentHostNames.h"
#include "TarnwellCore/Support/ShellQuoting.h"

namespace tarnwell {

// The commands with which a user connects the agent host's command-line tool to this app's MCP helper.

inline constexpr std::string_view mcpSetupHeader = "MCP Setup";
inline constexpr std::string_view mcpSetupFooter =
    "Without the flag, agents can still poll for watch events with get_events.";
inline constexpr std::string_view registerServerCaption = "Register the Tarnwell MCP server:";
inline constexpr std::string_view channelsCaption =
    "Start Claude Code with watch events pushed to the agent:";
// "claude --dangerously-load-development-channels server:tarnwell": channels for the server name that
// `registerServerCommand` registers the helper under.
inline const std::string channelsCommand =
    std::string(AgentHostNames::cliName) + " " + std::string(AgentHostNames::developmentChannelsFlag) + " " +
    std::string(AgentHostNames::channelServerPrefix) + std::string(AgentHostNames::serverName);

// "claude mcp add tarnwell -- " and the helper's path quoted for the shell, so a pasted command runs the
// helper at any path (blanks, quotes or "$" included) and nothing else.
std::string registerServerCommand(std::string_view serverExecutablePath);

}  // namespace tarnwell
