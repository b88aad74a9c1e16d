#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellMCP/Startup/Environment.h"

namespace tarnwell::mcp {

// Whether the agent host shows this server's channel notifications: a best guess made once at start-up
// from the environment and the command lines of the helper's ancestors.
struct ChannelSupport {
    enum class Case {
        enabled,      // an ancestor was started with a channels flag naming this server
        notEnabled,   // the host's command line was read and names no channel for this server
        unavailable,  // the host runs on a provider without channels
        unknown,
    };

    Case value = Case::unknown;

    static std::optional<ChannelSupport> fromRawValue(std::string_view rawValue);
    std::string_view rawValue() const;

    // `ancestorArguments` holds the argument vectors of the ancestors, nearest first.
    static ChannelSupport detect(const Environment& environment,
                                 const std::vector<std::vector<std::string>>& ancestorArguments,
                                 std::string_view serverName);

    // "1", "true", "yes" or "on", ignoring case and spaces or tabs around it.
    static bool isTruthy(std::string_view value);

    friend bool operator==(const ChannelSupport&, const ChannelSupport&) = default;
};

}  // namespace tarnwell::mcp
