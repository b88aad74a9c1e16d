/*
 * Converts a watch state to text and JSON and back, all through one table, so a new state needs
 * its entry there.
 */
#include "TarnwellCore/Model/WatchState.h"

#include "TarnwellCore/JSON/Coding.h"

namespace tarnwell {

namespace {

constexpr EnumName<WatchState> watchStateNames[] = {
    {WatchState::active, "active"},
    {WatchState::merged, "merged"},
    {WatchState::closed, "closed"},
};

}  // namespace

std::string_view toString(WatchState state) {
    for (const auto& [candidate, name] : watchStateNames) {
        if (candidate == state) return name;
    }
    // Reached only for a value without a table entry, which then reads as active.
    return "active";
}

std::optional<WatchState> watchStateFromString(std::string_view text) {
    for (const auto& [candidate, name] : watchStateNames) {
        if (name == text) return candidate;
    }
    // The comparison is exact, so "Merged" with a capital gives nullopt.
    return std::nullopt;
}

JSONValue toJSON(WatchState state, DateStyle) {
    return enumToJSON(state, watchStateNames);
}

template <>
WatchState fromJSON<WatchState>(const JSONValue& value, DateStyle) {
    return enumFromJSON(value, watchStateNames);
}

}  // namespace tarnwell
