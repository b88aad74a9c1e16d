/*
 * Converts dates to and from ISO-8601 text, leaving the calendar arithmetic to ICU and handling
 * the fraction of a second outside it in both directions. Writing rounds to milliseconds, formats
 * the whole seconds and then inserts the fraction; reading cuts the fraction out, parses the rest
 * and adds the fraction back. Both directions share one mutable calendar per thread, so each sets
 * the lenient mode it needs before use.
 */
#include "TarnwellCore/JSON/ISO8601.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace tarnwell {

namespace {

// One UTC calendar per thread: making an ICU calendar costs far more than using one.
icu::GregorianCalendar& utcCalendar() {
    thread_local std::unique_ptr<icu::GregorianCalendar> calendar = [] {
        UErrorCode status = U_ZERO_ERROR;
        // The calendar takes ownership of the zone it is given, while getGMT() returns one that
        // ICU owns, hence the clone.
        auto made = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(),
                                                             icu::Locale::getRoot(), status);
        if (U_FAILURE(status)) throw std::runtime_error("ICU could not make a Gregorian calendar");
        return made;
    }();
    return *calendar;
}

// The whole-second ISO-8601 text of an instant given in milliseconds since 1970.
std::string formatWholeSeconds(double unixMilliseconds) {
    auto& calendar = utcCalendar();
    calendar.setLenient(true);  // pins instants beyond ICU's range instead of failing
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(unixMilliseconds, status);
    const auto field = [&](UCalendarDateFields which) { return calendar.get(which, status); };
    // The extended year runs on through zero and below, where UCAL_YEAR would count within an era.
    // ICU months start at 0, so the next line adds 1.
    const int year = field(UCAL_EXTENDED_YEAR);
    const int month = field(UCAL_MONTH) + 1;
    const int day = field(UCAL_DATE);
    const int hour = field(UCAL_HOUR_OF_DAY);
    const int minute = field(UCAL_MINUTE);
    const int second = field(UCAL_SECOND);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, hour, minute,
                  second);
    return buffer;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads exactly `count` ASCII digits at `position`.
std::optional<int> digits(std::string_view text, std::size_t position, std::size_t count) {
    if (position + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = position; i < position + count; ++i) {
        if (!isDigit(text[i])) return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "yyyy-MM-ddTHH:mm:ss" followed by a zone, without a fraction; seconds since 1970.
std::optional<double> parseWholeSeconds(std::string_view text) {
    // Nineteen characters of date and time plus at least one of zone. This also keeps the fixed
    // indexes and substr(19) below within the text.
    if (text.size() < 20) return std::nullopt;
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }

    int offsetMinutes = 0;
    const std::string_view zone = text.substr(19);
    if (zone != "Z") {
        // Five characters are "+hhmm" and six are "+hh:mm", so the minutes start at 3 or, past the
        // colon, at 4.
        if (zone.size() != 5 && zone.size() != 6) return std::nullopt;
        if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
        const auto offsetHours = digits(zone, 1, 2);
        std::size_t minutesAt = 3;
        if (zone.size() == 6) {
            if (zone[3] != ':') return std::nullopt;
            minutesAt = 4;
        }
        const auto offsetMinutesPart = digits(zone, minutesAt, 2);
        if (!offsetHours || !offsetMinutesPart || *offsetHours > 23 || *offsetMinutesPart > 59) {
            return std::nullopt;
        }
        // The sign covers hours and minutes together: "-05:30" gives -(5 * 60 + 30) = -330.
        offsetMinutes = (*offsetHours * 60 + *offsetMinutesPart) * (zone[0] == '-' ? -1 : 1);
    }

    // The day is left to the calendar, which knows the month's length. A leap second written as 60
    // and an hour of 24 are refused here.
    if (*year < 1 || *month < 1 || *month > 12 || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    auto& calendar = utcCalendar();
    // Drops fields left by earlier use of the shared calendar. The set() call below gives no
    // milliseconds, so old ones would otherwise leak into the result.
    calendar.clear();
    calendar.setLenient(false);  // rejects days that the month does not have
    calendar.set(UCAL_ERA, icu::GregorianCalendar::AD);
    calendar.set(*year, *month - 1, *day, *hour, *minute, *second);
    UErrorCode status = U_ZERO_ERROR;
    const UDate milliseconds = calendar.getTime(status);
    // A day such as 2023-02-29 is only detected when getTime computes the instant, and shows up as
    // a failed status.
    if (U_FAILURE(status)) return std::nullopt;
    // The fields were read as UTC, so the offset is subtracted: 10:00 at "+02:00" is 7200 seconds
    // earlier, 08:00 UTC.
    return milliseconds / 1000.0 - offsetMinutes * 60.0;
}

}  // namespace

std::string iso8601String(Date date) {
    const double t = date.unixSeconds();
    if (std::isnan(t)) return "NaN";
    if (std::isinf(t)) return t > 0 ? "+Infinity" : "-Infinity";
    // Rounding comes before the split so that a carry reaches the seconds: 1.9996 becomes 2000 ms,
    // giving second 2 and no fraction, instead of second 1 with 1000 ms.
    const double milliseconds = std::round(t * 1000.0);
    // floor keeps the fraction non-negative before 1970: -0.25 s is -250 ms, which splits into
    // second -1 and 750 ms, written "1969-12-31T23:59:59.750Z".
    const double seconds = std::floor(milliseconds / 1000.0);
    const double fraction = milliseconds - 1000.0 * seconds;
    std::string text = formatWholeSeconds(seconds * 1000.0);
    const int f = static_cast<int>(fraction);
    if (f <= 0 || f > 999 || text.back() != 'Z') return text;
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, ".%03dZ", f);
    text.pop_back();
    return text + buffer;
}

std::optional<Date> parseISO8601Date(std::string_view text) {
    const auto dot = text.find('.');
    if (dot == std::string_view::npos) {
        const auto seconds = parseWholeSeconds(text);
        if (!seconds) return std::nullopt;
        return Date::fromUnixSeconds(*seconds);
    }
    std::size_t end = dot + 1;
    while (end < text.size() && isDigit(text[end])) ++end;
    // A dot needs at least one digit after it, so "10:00:00.Z" is refused.
    if (end == dot + 1) return std::nullopt;

    const std::string fractionText = "0." + std::string(text.substr(dot + 1, end - dot - 1));
    double fraction = 0;
    std::from_chars(fractionText.data(), fractionText.data() + fractionText.size(), fraction);

    // Joins what surrounds the fraction: "2024-05-01T10:00:00.063Z" leaves "2024-05-01T10:00:00Z",
    // the form parseWholeSeconds expects.
    const std::string rest = std::string(text.substr(0, dot)) + std::string(text.substr(end));
    const auto seconds = parseWholeSeconds(rest);
    if (!seconds) return std::nullopt;
    // The fraction is added before 1970 too, since it counts forward from the whole second: -1 +
    // 0.75 gives -0.25.
    return Date::fromUnixSeconds(*seconds).addingSeconds(fraction);
}

}  // namespace tarnwell
