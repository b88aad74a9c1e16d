/*
 * Checks the conversion between Date and ISO-8601 text in both directions. The writer and the
 * parser are each pinned by tables of examples, and a last test feeds written texts back into the
 * parser. The two sides are not symmetric: the writer emits UTC with either no fraction or exactly
 * three digits, while the parser also takes numeric offsets and longer fractions. Both use the
 * Julian calendar for days before 15 October 1582.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "TarnwellCore/JSON/ISO8601.h"

namespace tarnwell {
namespace {

// 2024-05-01T10:00:00Z
constexpr double mayDay = 1714557600;

TEST(ISO8601, Writer) {
    struct Case {
        Date date;
        std::string expected;
    };
    // Rounding happens before the time is split into fields, so it can carry: 59.9996 s becomes
    // 60.000 s and shows as 00:01:00. A fraction that rounds to zero is left out. Negative times
    // count back from 1970: -62.5 ms rounds to -63 ms, which is 23:59:59.937 on the day before.
    const Case cases[] = {
        {Date::fromUnixSeconds(0), "1970-01-01T00:00:00Z"},
        {Date::fromUnixSeconds(0.0625),
         "1970-01-01T00:00:00.063Z"},  // a half millisecond rounds away from zero
        {Date::fromUnixSeconds(-0.0625), "1969-12-31T23:59:59.937Z"},
        {Date::fromUnixSeconds(1.5), "1970-01-01T00:00:01.500Z"},
        {Date::fromUnixSeconds(0.0004), "1970-01-01T00:00:00Z"},
        {Date::fromUnixSeconds(59.9996), "1970-01-01T00:01:00Z"},
        {Date::fromUnixSeconds(mayDay + 0.007), "2024-05-01T10:00:00.007Z"},
        {Date{0}, "2001-01-01T00:00:00Z"},
        {Date::distantPast(), "0001-01-01T00:00:00Z"},
        {Date::fromUnixSeconds(-12219292800), "1582-10-15T00:00:00Z"},  // first day of the Gregorian calendar
        {Date::fromUnixSeconds(-12219292801), "1582-10-04T23:59:59Z"},  // the Julian day before it
        {Date::fromUnixSeconds(951782400), "2000-02-29T00:00:00Z"},
        {Date::fromUnixSeconds(253402300799.999), "9999-12-31T23:59:59.999Z"},
        {Date{std::numeric_limits<double>::quiet_NaN()}, "NaN"},
        {Date{-std::numeric_limits<double>::infinity()}, "-Infinity"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(iso8601String(c.date), c.expected) << c.date.unixSeconds();
    }
}

TEST(ISO8601, ParserAcceptsTheWriterFormAndForgeOffsets) {
    struct Case {
        std::string text;
        Date expected;
    };
    const Date may = Date::fromUnixSeconds(mayDay);
    // An offset is subtracted to reach UTC: 12:00 at +02:00 and 04:30 at -05:30 are both 10:00Z.
    // Digits past the millisecond count here. The 1e-12 row is far below the precision of a double
    // of this size, so it mainly shows that long fractions are accepted.
    const Case cases[] = {
        {"2024-05-01T10:00:00Z", may},
        {"2024-05-01T10:00:00.5Z", may.addingSeconds(0.5)},
        {"2024-05-01T10:00:00.123456Z", may.addingSeconds(0.123456)},
        {"2024-05-01T10:00:00.000000000001Z", may.addingSeconds(1e-12)},
        {"2024-05-01T12:00:00+02:00", may},
        {"2024-05-01T12:00:00+0200", may},
        {"2024-05-01T04:30:00-05:30", may},
        {"2024-05-01T12:00:00.250+02:00", may.addingSeconds(0.25)},
        {"0001-01-01T00:00:00Z", Date::distantPast()},
        {"1582-10-04T23:59:59Z", Date::fromUnixSeconds(-12219292801)},
        {"2000-02-29T00:00:00Z", Date::fromUnixSeconds(951782400)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseISO8601Date(c.text), c.expected) << c.text;
    }
}

// Failure is an empty optional, not an exception. The whole text must match, so spaces or a
// newline around it are refused. Fields are checked against the calendar (2023 has no 29
// February), and second 60 and hour 24 are out of range. "NaN" is refused although the writer
// produces it, so such a date cannot be read back.
TEST(ISO8601, ParserRejects) {
    const std::string cases[] = {
        "",
        "2024-05-01",
        "2024-05-01T10:00:00",  // no zone
        "2024-05-01T10:00Z",
        "2024-05-01T10:00:00.Z",  // a fraction without digits
        "2024-05-01T10:00:00.5",
        "2024-05-01T10:00:00.5xZ",
        "2024-05-01 10:00:00Z",
        "2024/05/01T10:00:00Z",
        "24-05-01T10:00:00Z",
        "2024-5-01T10:00:00Z",
        "2024-02-30T10:00:00Z",
        "2023-02-29T10:00:00Z",
        "2024-13-01T10:00:00Z",
        "2024-05-01T24:00:00Z",
        "2024-05-01T10:60:00Z",
        "2024-05-01T10:00:60Z",
        "2024-05-01T10:00:00+2",
        "2024-05-01T10:00:00+02",
        "2024-05-01T10:00:00+02:0",
        "2024-05-01T10:00:00+24:00",
        "2024-05-01T10:00:00ZZ",
        "2024-05-01T10:00:00z",
        " 2024-05-01T10:00:00Z",
        "2024-05-01T10:00:00Z\n",
        "0000-01-01T00:00:00Z",
        "NaN",
    };
    for (const auto& text : cases) {
        EXPECT_EQ(parseISO8601Date(text), std::nullopt) << text;
    }
}

TEST(ISO8601, WrittenTextsParseBackToTheMillisecond) {
    const double seconds[] = {
        0,    0.0625,          -0.0625, 1.5, mayDay + 0.999, mayDay - 0.001, -62135769600.0, -62135769599.5,
        1e10, 978307200.123456};
    for (const double t : seconds) {
        const Date date = Date::fromUnixSeconds(t);
        const auto parsed = parseISO8601Date(iso8601String(date));
        // A fatal check, because the next line dereferences the optional.
        ASSERT_TRUE(parsed.has_value()) << iso8601String(date);
        // The expected value is rounded to the millisecond like the written text: 0.0625 becomes
        // 0.063. The tolerance absorbs the last bits of doubles that were computed in different
        // ways.
        EXPECT_NEAR(parsed->unixSeconds(), std::round(t * 1000) / 1000, 1e-6) << iso8601String(date);
    }
}

}  // namespace
}  // namespace tarnwell
