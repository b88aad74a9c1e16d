/*
 * Turns dates into localized text through ICU. Both formatters resolve locale and time zone
 * through the same two helpers, so an empty field falls back to the process default in either.
 * Relative text first finds the calendar unit and signed amount, then has ICU phrase them;
 * absolute text goes straight to a date formatter. ICU failures do not throw: they end in an empty
 * string or, for the calendar step, in plain seconds.
 */
#include "Tarnwell/AppModel/DateTexts.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace tarnwell {

namespace {

icu::Locale localeOf(const DateTextLocale& locale) {
    return locale.locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.locale.c_str());
}

// Returns a new zone that the caller must own; both callers hand it straight to an ICU object that
// adopts it, so it is not deleted here.
icu::TimeZone* timeZoneOf(const DateTextLocale& locale) {
    if (locale.timeZone.empty()) return icu::TimeZone::createDefault();
    return icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(locale.timeZone));
}

// ICU counts in milliseconds since the epoch, as a double.
UDate udate(Date date) {
    return date.unixSeconds() * 1000.0;
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

struct Difference {
    double offset = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
};

// The calendar difference in its largest non-zero unit, as people count it: 23 hours is "23 hours", and
// from the 30th of one month to the 2nd of the next is days, not a month.
Difference calendarDifference(Date date, Date now, const DateTextLocale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(timeZoneOf(locale), localeOf(locale), status));
    // Without a calendar the text still works, as a signed count of whole seconds: 90.7 seconds in
    // the past becomes -90.
    if (U_FAILURE(status) || !calendar) return {std::trunc(date.secondsSince(now)), UDAT_REL_UNIT_SECOND};
    calendar->setTime(udate(now), status);
    const struct {
        UCalendarDateFields field;
        URelativeDateTimeUnit unit;
    } units[] = {
        {UCAL_YEAR, UDAT_REL_UNIT_YEAR},         {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
        {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK}, {UCAL_DATE, UDAT_REL_UNIT_DAY},
        {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR},  {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
        {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
    };
    // Going from large to small makes the first non-zero unit the answer. The difference is
    // signed, negative when `date` is before `now`: with 15:00 today and 16:00 yesterday, years to
    // days all give 0 and hours give -23. ICU also moves the calendar forward by each difference
    // it returns, which does not matter here because a non-zero one ends the loop.
    for (const auto& entry : units) {
        const int32_t difference = calendar->fieldDifference(udate(date), entry.field, status);
        if (U_FAILURE(status)) break;
        if (difference != 0) return {static_cast<double>(difference), entry.unit};
    }
    // Reached for less than a second apart, or when ICU reports an error midway.
    return {0, UDAT_REL_UNIT_SECOND};
}

}  // namespace

std::string relativeDateText(Date date, Date now, RelativeDateStyle style, const DateTextLocale& locale) {
    const Difference difference = calendarDifference(date, now, locale);
    UErrorCode status = U_ZERO_ERROR;
    const auto formatterStyle = style == RelativeDateStyle::namedWide ? UDAT_STYLE_LONG : UDAT_STYLE_NARROW;
    icu::RelativeDateTimeFormatter formatter(localeOf(locale), nullptr, formatterStyle,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString text;
    // For an offset of -1 day, `format` may choose a phrase such as "yesterday", while
    // `formatNumeric` keeps the number.
    if (style == RelativeDateStyle::namedWide) {
        formatter.format(difference.offset, difference.unit, text, status);
    } else {
        formatter.formatNumeric(difference.offset, difference.unit, text, status);
    }
    return U_FAILURE(status) ? std::string() : utf8(text);
}

std::string abbreviatedDateText(Date date, TimeTextStyle timeStyle, const DateTextLocale& locale) {
    const auto icuTimeStyle =
        timeStyle == TimeTextStyle::standard ? icu::DateFormat::kMedium : icu::DateFormat::kShort;
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icuTimeStyle, localeOf(locale)));
    if (!format) return {};
    format->adoptTimeZone(timeZoneOf(locale));
    icu::UnicodeString text;
    format->format(udate(date), text);
    return utf8(text);
}

}  // namespace tarnwell
