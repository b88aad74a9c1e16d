#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "TarnwellCore/Support/Date.h"

namespace tarnwell {

// The date text of IPC payloads, MCP messages and forge data: "2024-05-01T10:00:00Z", with a millisecond
// fraction only when the milliseconds are not zero ("2024-05-01T10:00:00.063Z"). Milliseconds are rounded
// half away from zero. Dates before 1582-10-15 use the Julian calendar, so Date::distantPast() is written
// "0001-01-01T00:00:00Z". A date whose seconds are not finite is written "NaN", "+Infinity" or "-Infinity",
// texts the parser rejects.
std::string iso8601String(Date date);

// Reads "yyyy-MM-ddTHH:mm:ss", an optional fraction of any number of digits and a zone: "Z", "+hh:mm" or
// "+hhmm" (or "-"). Gives nothing for anything else, texts without a zone and dates without a time included.
std::optional<Date> parseISO8601Date(std::string_view text);

}  // namespace tarnwell
