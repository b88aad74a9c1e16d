#pragma once

#include <string_view>

#include "TarnwellCore/JSON/JSONValue.h"

namespace tarnwell {

// Reads one JSON document (UTF-8, no trailing data besides white space). Both "\/" and "/" are read as a
// slash. Fails with a data-corrupted DecodingError for text that is not JSON, for nesting deeper than
// `maximumJSONDepth` and for a value that has no JSONValue case ("Unsupported JSON value").
JSONValue parseJSON(std::string_view text);

inline constexpr int maximumJSONDepth = 512;

}  // namespace tarnwell
