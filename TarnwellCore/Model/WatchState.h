#pragma once

#include <optional>
#include <string_view>

namespace tarnwell {

class JSONValue;
enum class DateStyle;

// Where a watched pull request stands. Only active watches are polled; the other two are kept for a
// while after the pull request ended and then removed with their events.
enum class WatchState { active, merged, closed };

std::string_view toString(WatchState state);
std::optional<WatchState> watchStateFromString(std::string_view text);

// The case name; any other text fails decoding.
JSONValue toJSON(WatchState state, DateStyle style);
template <typename T>
T fromJSON(const JSONValue& value, DateStyle style);
template <>
WatchState fromJSON<WatchState>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell
