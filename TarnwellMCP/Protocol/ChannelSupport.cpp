/*
 * Judges from the environment and the ancestors' command lines whether the agent host has this
 * server's channel turned on. `detect` lets the first match decide: a truthy provider variable,
 * then a channel flag naming this server, then signs of running under the host. The string helpers
 * above it do the matching, and `rawValues` serves the conversion to and from text in both
 * directions.
 */
#include "TarnwellMCP/Protocol/ChannelSupport.h"

#include <array>

#include "TarnwellCore/IPC/AgentHostNames.h"
#include "TarnwellCore/Support/Text.h"

namespace tarnwell::mcp {

namespace {

constexpr std::array<std::string_view, 4> truthyValues = {"1", "true", "yes", "on"};
constexpr std::array<std::string_view, 2> channelFlags = {AgentHostNames::channelsFlag,
                                                          AgentHostNames::developmentChannelsFlag};

constexpr std::array<std::pair<ChannelSupport::Case, std::string_view>, 4> rawValues = {{
    {ChannelSupport::Case::enabled, "enabled"},
    {ChannelSupport::Case::notEnabled, "not_enabled"},
    {ChannelSupport::Case::unavailable, "unavailable"},
    {ChannelSupport::Case::unknown, "unknown"},
}};

bool isChannelFlag(std::string_view argument) {
    for (auto flag : channelFlags) {
        if (argument == flag) return true;
        // Accepts "<flag>=<value>" but not a longer flag that merely starts the same way. The size
        // check keeps the index within the argument.
        if (argument.size() > flag.size() && argument.starts_with(flag) && argument[flag.size()] == '=') {
            return true;
        }
    }
    return false;
}

// Only the argument is lowercased here, so `target` must arrive in lowercase. The argument is
// split at commas, spaces and "=", and a whole piece has to match: "<flag>=a,b" names "a" and "b",
// but "ab" does not name "a".
bool namesEntry(std::string_view argument, std::string_view target) {
    std::string lowered = text::lowercased(argument);
    std::string_view rest = lowered;
    while (!rest.empty()) {
        auto end = rest.find_first_of(", =");
        std::string_view piece = rest.substr(0, end);
        if (!piece.empty() && piece == target) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

// The flag and every argument after it may name channels; entries before the flag do not count.
bool enablesChannel(const std::vector<std::string>& arguments, std::string_view target) {
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        if (!isChannelFlag(arguments[index])) continue;
        // Starts at the flag itself, since "<flag>=<entry>" holds both in one argument.
        for (std::size_t later = index; later < arguments.size(); ++later) {
            if (namesEntry(arguments[later], target)) return true;
        }
        // The scan already reached the end of the list, so a second flag further on could add
        // nothing.
        return false;
    }
    return false;
}

}  // namespace

std::optional<ChannelSupport> ChannelSupport::fromRawValue(std::string_view rawValue) {
    for (const auto& [value, text] : rawValues) {
        if (text == rawValue) return ChannelSupport{value};
    }
    return std::nullopt;
}

std::string_view ChannelSupport::rawValue() const {
    for (const auto& [candidate, text] : rawValues) {
        if (candidate == value) return text;
    }
    return "unknown";
}

// Ignores case and outer spaces or tabs, so " Yes " is true, while an empty value or "0" is false.
bool ChannelSupport::isTruthy(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    std::string lowered = text::lowercased(value);
    for (auto truthy : truthyValues) {
        if (lowered == truthy) return true;
    }
    return false;
}

ChannelSupport ChannelSupport::detect(const Environment& environment,
                                      const std::vector<std::vector<std::string>>& ancestorArguments,
                                      std::string_view serverName) {
    for (auto name : AgentHostNames::providerVariables) {
        auto found = environment.find(std::string(name));
        if (found != environment.end() && isTruthy(found->second)) return {Case::unavailable};
    }

    std::string target =
        text::lowercased(std::string(AgentHostNames::channelServerPrefix) + std::string(serverName));
    for (const auto& arguments : ancestorArguments) {
        if (enablesChannel(arguments, target)) return {Case::enabled};
    }

    // The marker has to be exactly "1", whereas the entrypoint variable counts by being present,
    // whatever its value.
    auto hostMarker = environment.find(std::string(AgentHostNames::hostMarkerVariable));
    bool underHost = (hostMarker != environment.end() && hostMarker->second == "1") ||
                     environment.contains(std::string(AgentHostNames::entrypointVariable));
    // With no ancestor lists to look at, a missing flag proves nothing, so the answer stays
    // unknown instead of not enabled.
    if (underHost) return {ancestorArguments.empty() ? Case::unknown : Case::notEnabled};
    return {Case::unknown};
}

}  // namespace tarnwell::mcp
