#pragma once

#include <string>

#include "TarnwellCore/Support/Date.h"

namespace tarnwell {

// How dates read in the interface. The wording follows ICU's data for the locale; the defaults are the
// process's ICU locale and time zone, and tests pin both.
struct DateTextLocale {
    // An ICU locale ID such as "en_US"; empty for the default locale.
    std::string locale;
    // An Olson time-zone ID such as "UTC"; empty for the default zone.
    std::string timeZone;
};

enum class RelativeDateStyle {
    // Full words, named phrases where the language has them: "yesterday", "3 hours ago", "now".
    namedWide,
    // Always a number, short units: "3 hr. ago", "1 day ago".
    numericNarrow,
};

enum class TimeTextStyle {
    // Hours, minutes and seconds.
    standard,
    // Hours and minutes.
    shortened,
};

// `date` relative to `now`, in the largest calendar unit (years down to seconds) in which they differ.
std::string relativeDateText(Date date, Date now, RelativeDateStyle style, const DateTextLocale& locale = {});

// The abbreviated date with the time: "Mar 5, 2024, 3:04 PM".
std::string abbreviatedDateText(Date date, TimeTextStyle timeStyle, const DateTextLocale& locale = {});

// The time of day alone, hours and minutes: "3:04 PM".
std::string shortTimeText(Date date, const DateTextLocale& locale = {});

}  // namespace tarnwell
