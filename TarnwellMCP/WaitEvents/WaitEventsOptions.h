#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/IPC/AgentHostNames.h"

namespace tarnwell::mcp {

// The arguments of `tarnwell-mcp wait-events`, and the command line that continues a wait.
struct WaitEventsOptions {
    static constexpr std::string_view modeWord = "wait-events";
    static constexpr std::string_view usageLine =
        "usage: tarnwell-mcp wait-events --watch <watch id> [--watch <watch id>...] [--after <seq>] "
        "[--follow]";

    // In the order of their first "--watch", without repeats; never empty after parsing.
    std::vector<std::string> watchIDs;
    std::optional<std::int64_t> after;
    bool follow = false;

    // The arguments after "wait-events". Throws WaitEventsError::usage.
    static WaitEventsOptions parse(const std::vector<std::string>& arguments);

    static constexpr std::string_view socketVariable = AgentHostNames::socketVariable;

    // "<executable> wait-events --watch <id>... --after <seq>", every word quoted for a POSIX shell. With
    // `socketPath` (the helper was pointed at a socket of its own) the command sets TARNWELL_MCP_SOCKET to
    // it first, so the wait reaches the same app.
    static std::string nextCommand(std::string_view executable, const std::vector<std::string>& watchIDs,
                                   std::int64_t after,
                                   const std::optional<std::string>& socketPath = std::nullopt);

    friend bool operator==(const WaitEventsOptions&, const WaitEventsOptions&) = default;
};

// The word as a POSIX shell reads it back: bare when it consists only of ASCII letters, digits and
// "/._-+,:@", otherwise in single quotes with each ' written as '\''.
std::string shellQuoted(std::string_view word);

}  // namespace tarnwell::mcp
