#pragma once

#include <array>
#include <string_view>

// The names the helper and the app share with the agent host that starts tarnwell-mcp: what the host sends
// and reads, its variables and flags, and the helper's own variables that a host's server configuration
// sets. The host is an outside program; these must match it byte for byte.
namespace tarnwell::AgentHostNames {

// The name the helper is registered under with the host ("serverInfo" of "initialize"), and that the host's
// channel flags name as "server:tarnwell".
inline constexpr std::string_view serverName = "tarnwell";

// The notification that brings one watch event to the agent, and the experimental capability that offers
// it at initialisation.
inline constexpr std::string_view channelNotificationMethod = "notifications/claude/channel";
inline constexpr std::string_view channelCapability = "claude/channel";

// The host's command-line tool, its subcommand that registers an MCP server, and its flags that switch
// channel notifications on for the servers named after them as `channelServerPrefix` + server name.
inline constexpr std::string_view cliName = "claude";
inline constexpr std::string_view addServerSubcommand = "mcp add";
inline constexpr std::string_view channelsFlag = "--channels";
inline constexpr std::string_view developmentChannelsFlag = "--dangerously-load-development-channels";
inline constexpr std::string_view channelServerPrefix = "server:";

// What the host sets in the environment of the programs it starts: its marker ("1"), its entry point, and
// the variables that put it on a provider without channels when truthy. All of its variables start with
// `hostVariablePrefix`, except the marker.
inline constexpr std::string_view hostMarkerVariable = "CLAUDECODE";
inline constexpr std::string_view entrypointVariable = "CLAUDE_CODE_ENTRYPOINT";
inline constexpr std::string_view hostVariablePrefix = "CLAUDE_CODE_";
inline constexpr std::array<std::string_view, 3> providerVariables = {
    "CLAUDE_CODE_USE_BEDROCK", "CLAUDE_CODE_USE_VERTEX", "CLAUDE_CODE_USE_FOUNDRY"};

// The helper's own variables: the socket path, the connect time-out in seconds, and "1" to never start the
// app. All start with `helperVariablePrefix`.
inline constexpr std::string_view helperVariablePrefix = "TARNWELL_MCP_";
inline constexpr std::string_view socketVariable = "TARNWELL_MCP_SOCKET";
inline constexpr std::string_view connectTimeoutVariable = "TARNWELL_MCP_CONNECT_TIMEOUT";
inline constexpr std::string_view noLaunchVariable = "TARNWELL_MCP_NO_LAUNCH";

}  // namespace tarnwell::AgentHostNames
