#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "TarnwellCore/JSON/JSONValue.h"

namespace tarnwell {

// Reads one JSON document (UTF-8, no trailing data besides white space). Both "\/" and "/" are read as a
// slash. Fails with a data-corrupted DecodingError for text that is not JSON, for nesting deeper than
// `maximumJSONDepth` and for a value that has no JSONValue case ("Unsupported JSON value").
JSONValue parseJSON(std::string_view text);

inline constexpr int maximumJSONDepth = 512;

// Whether the text of a number stands for an integer, judged from its digits rather than from the double it
// reads as: "25", "2.5e1" and "100e-2" do; "2.5", "1e-400" and "1.0000000000000000001" do not, though the
// last two read as the integral doubles 0 and 1. The readers give a number an integer value only then.
// False for text that is not a number ("-", "1e", "x").
bool isIntegerNumberText(std::string_view text) noexcept;

// For long lists: reads `text` like parseJSON, except that each element of the array reached through the
// object keys `path` ({"data", "search", "nodes"}) goes to `element` as soon as it is read, and that array
// reads as empty in the result, so the list is never held as one document tree. Nothing when the text is
// not JSON, when a key on the path repeats in its object, or when `element` returns false; the caller then
// reads the text with parseJSON and decodes it as a whole, which gives any failure its exact form.
std::optional<JSONValue> parseJSONStreaming(std::string_view text, std::span<const std::string_view> path,
                                            const std::function<bool(JSONValue&&)>& element);

namespace detail {
// The thorough reader alone, which parseJSON falls back on: every failure gets its message here.
JSONValue parseJSONThoroughly(std::string_view text);
}  // namespace detail

}  // namespace tarnwell
