#include "Tarnwell/AppModel/Common/DateTexts.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

namespace tarnwell {

namespace {

icu::Locale localeOf(const DateTextLocale& locale) {
    return locale.locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.locale.c_str());
}

icu::TimeZone* timeZoneOf(const DateTextLocale& locale) {
    if (locale.timeZone.empty()) return icu::TimeZone::createDefault();
    return icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(locale.timeZone));
}

UDate udate(Date date) {
    return date.unixSeconds() * 1000.0;
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Building an ICU formatter or calendar loads and resolves locale data, which costs far more than using one:
// a list that redraws its rows would build hundreds per refresh. Each thread keeps the ones it built, by
// kind, style, locale and zone; ICU's formatters are not safe to share between threads while formatting.
template <class Formatter>
class FormatterCache {
  public:
    template <class Make>
    Formatter* get(const std::string& key, Make make) {
        auto found = cache_.find(key);
        if (found != cache_.end()) return found->second.get();
        // Bounded: a caller that cycles through many locales builds anew rather than growing without end.
        if (cache_.size() >= 16) cache_.clear();
        std::unique_ptr<Formatter> made = make();
        Formatter* result = made.get();
        if (made) cache_.emplace(key, std::move(made));
        return result;
    }

  private:
    std::map<std::string, std::unique_ptr<Formatter>> cache_;
};

// The default locale can be changed while the process runs; the default zone only through ICU itself.
std::string cacheKey(int kind, const DateTextLocale& locale) {
    std::string key = std::to_string(kind);
    key += '|';
    key += locale.locale.empty() ? icu::Locale::getDefault().getName() : locale.locale;
    key += '|';
    key += locale.timeZone;
    return key;
}

icu::Calendar* calendarFor(const DateTextLocale& locale) {
    thread_local FormatterCache<icu::Calendar> calendars;
    return calendars.get(cacheKey(0, locale), [&] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Calendar> calendar(
            icu::Calendar::createInstance(timeZoneOf(locale), localeOf(locale), status));
        if (U_FAILURE(status)) calendar.reset();
        return calendar;
    });
}

icu::RelativeDateTimeFormatter* relativeFormatterFor(RelativeDateStyle style, const DateTextLocale& locale) {
    thread_local FormatterCache<icu::RelativeDateTimeFormatter> formatters;
    return formatters.get(cacheKey(style == RelativeDateStyle::namedWide ? 1 : 2, locale), [&] {
        UErrorCode status = U_ZERO_ERROR;
        const auto formatterStyle =
            style == RelativeDateStyle::namedWide ? UDAT_STYLE_LONG : UDAT_STYLE_NARROW;
        auto formatter = std::make_unique<icu::RelativeDateTimeFormatter>(
            localeOf(locale), nullptr, formatterStyle, UDISPCTX_CAPITALIZATION_NONE, status);
        if (U_FAILURE(status)) formatter.reset();
        return formatter;
    });
}

// A date format with the texts it has written: the same date in the same format reads the same, and a list
// shows the same dates again on every refresh.
struct CachedDateFormat {
    std::unique_ptr<icu::DateFormat> format;
    std::unordered_map<double, std::string> texts;
};

// kind: 3 and 4 are the abbreviated date with the standard or the shortened time, 5 the time alone.
std::string formatted(int kind, Date date, const DateTextLocale& locale) {
    thread_local FormatterCache<CachedDateFormat> formats;
    CachedDateFormat* cached = formats.get(cacheKey(kind, locale), [&] {
        std::unique_ptr<icu::DateFormat> format(
            kind == 5
                ? icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, localeOf(locale))
                : icu::DateFormat::createDateTimeInstance(
                      icu::DateFormat::kMedium,
                      kind == 3 ? icu::DateFormat::kMedium : icu::DateFormat::kShort, localeOf(locale)));
        if (!format) return std::unique_ptr<CachedDateFormat>();
        format->adoptTimeZone(timeZoneOf(locale));
        return std::make_unique<CachedDateFormat>(CachedDateFormat{std::move(format), {}});
    });
    if (!cached) return {};
    const double at = udate(date);
    if (auto found = cached->texts.find(at); found != cached->texts.end()) return found->second;
    icu::UnicodeString text;
    cached->format->format(at, text);
    if (cached->texts.size() >= 4096) cached->texts.clear();
    return cached->texts.emplace(at, utf8(text)).first->second;
}

struct Difference {
    double offset = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
};

// The calendar difference in its largest non-zero unit, as people count it: 23 hours is "23 hours", and
// from the 30th of one month to the 2nd of the next is days, not a month.
Difference calendarDifference(Date date, Date now, const DateTextLocale& locale) {
    const double milliseconds = udate(date) - udate(now);
    constexpr double hour = 3600000;
    if (std::fabs(milliseconds) < 12 * hour) {
        // Within half a day no unit from the day up can differ, even across a change of clocks, and the
        // calendar adds hours, minutes and seconds as fixed lengths of time: counting them directly gives
        // what it would, without its field arithmetic.
        const struct {
            double length;
            URelativeDateTimeUnit unit;
        } units[] = {{hour, UDAT_REL_UNIT_HOUR}, {60000, UDAT_REL_UNIT_MINUTE}, {1000, UDAT_REL_UNIT_SECOND}};
        for (const auto& entry : units) {
            const double count = std::trunc(milliseconds / entry.length);
            if (count != 0) return {count, entry.unit};
        }
        return {0, UDAT_REL_UNIT_SECOND};
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Calendar* calendar = calendarFor(locale);
    if (!calendar) return {std::trunc(date.secondsSince(now)), UDAT_REL_UNIT_SECOND};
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
    for (const auto& entry : units) {
        const int32_t difference = calendar->fieldDifference(udate(date), entry.field, status);
        if (U_FAILURE(status)) break;
        if (difference != 0) return {static_cast<double>(difference), entry.unit};
    }
    return {0, UDAT_REL_UNIT_SECOND};
}

}  // namespace

std::string relativeDateText(Date date, Date now, RelativeDateStyle style, const DateTextLocale& locale) {
    const Difference difference = calendarDifference(date, now, locale);
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter* formatter = relativeFormatterFor(style, locale);
    if (!formatter) return {};
    icu::UnicodeString text;
    if (style == RelativeDateStyle::namedWide) {
        formatter->format(difference.offset, difference.unit, text, status);
    } else {
        formatter->formatNumeric(difference.offset, difference.unit, text, status);
    }
    return U_FAILURE(status) ? std::string() : utf8(text);
}

std::string abbreviatedDateText(Date date, TimeTextStyle timeStyle, const DateTextLocale& locale) {
    return formatted(timeStyle == TimeTextStyle::standard ? 3 : 4, date, locale);
}

}  // namespace tarnwell

namespace tarnwell {

std::string shortTimeText(Date date, const DateTextLocale& locale) {
    return formatted(5, date, locale);
}

}  // namespace tarnwell
