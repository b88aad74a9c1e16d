#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellMCP/Startup/Environment.h"

// The top level of tarnwell-mcp: reads the command line and the environment once, connects to the app
// (starting it when allowed), then serves MCP on standard input and output or runs wait-events.
namespace tarnwell::mcp::HelperEntry {

inline constexpr std::chrono::milliseconds defaultConnectTimeout{15000};
inline constexpr std::chrono::milliseconds largestConnectTimeout{86400000};
inline constexpr std::chrono::milliseconds maxReconnectDelay{2000};
inline constexpr std::chrono::milliseconds callTimeout{60000};
inline constexpr std::chrono::milliseconds drainTimeout{5000};
inline constexpr std::chrono::milliseconds recheckInterval{60000};
inline constexpr int ancestorDepth = 3;

// Runs the helper with `arguments` (program name first) and returns its exit status: 0 when done or after
// "--help", 1 when the app cannot be reached or wait-events fails, 2 for a usage error.
int runHelper(const std::vector<std::string>& arguments);

// The command lines the helper accepts, one per line, each ending with a line feed.
std::string usage();

// This program's executable, resolved; empty when it cannot be.
std::string executablePath();

// "tarnwell-mcp: <message>" and a line feed on standard error, as one write; failures are ignored.
void printError(std::string_view message);

// Writes the bytes to standard output unchanged; failures are ignored.
void writeStandardOutput(std::string_view bytes);

// "TARNWELL_MCP_SOCKET" when present, even empty; otherwise the default socket in the data directory.
std::string socketPath(const Environment& environment);

// "TARNWELL_MCP_CONNECT_TIMEOUT": a whole C-locale floating-point number, finite and not negative, capped
// at one day and truncated to milliseconds; 15 seconds otherwise.
std::chrono::milliseconds connectTimeout(const Environment& environment);

// False only when "TARNWELL_MCP_NO_LAUNCH" is exactly "1".
bool launchAllowed(const Environment& environment);

}  // namespace tarnwell::mcp::HelperEntry
