/*
 * Checks the relative and absolute date texts against a fixed moment in named locales and zones.
 * Texts that are stable are compared whole; where spacing or wording belongs to ICU's locale data,
 * just the digits that matter are looked for. The later test mixes locales, zones and styles in
 * turn, since formatters that live on between calls could otherwise leak one call's settings into
 * the next.
 */
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <utility>
#include <vector>

#include "Tarnwell/AppModel/Common/DateTexts.h"

namespace tarnwell {
namespace {

const DateTextLocale english{"en_US", "UTC"};
// Tuesday 2023-11-14 22:13:20 UTC.
const Date now = Date::fromUnixSeconds(1'700'000'000);

TEST(DateTextsTests, NamedWideUsesTheLargestUnitThatDiffers) {
    struct Case {
        double seconds;
        std::string text;
    };
    // Amounts are cut toward zero, never rounded up: 3599 seconds is "59 minutes ago" and 11.5
    // hours is "11 hours ago". Days start at a full 24 hours, not at midnight: 23 hours before
    // 22:13 already falls on the previous date but still reads in hours. One day or one year away
    // takes a name, such as "yesterday" or "last year".
    const Case cases[] = {
        {0, "now"},
        {-30, "30 seconds ago"},
        {-59, "59 seconds ago"},
        {-60, "1 minute ago"},
        {-3599, "59 minutes ago"},
        {-2 * 3600, "2 hours ago"},
        {-11.5 * 3600, "11 hours ago"},
        {-12.5 * 3600, "12 hours ago"},
        {-23 * 3600, "23 hours ago"},
        {-86400, "yesterday"},
        {-3 * 86400, "3 days ago"},
        {-14 * 86400, "2 weeks ago"},
        {-400 * 86400, "last year"},
        {2 * 3600, "in 2 hours"},
        {86400, "tomorrow"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(relativeDateText(now.addingSeconds(c.seconds), now, RelativeDateStyle::namedWide, english),
                  c.text)
            << c.seconds;
    }
}

TEST(DateTextsTests, NumericNarrowAlwaysWritesANumber) {
    // The same distance reads "yesterday" in the named style, so this is the input that tells the
    // two styles apart.
    const std::string yesterday =
        relativeDateText(now.addingSeconds(-86400), now, RelativeDateStyle::numericNarrow, english);
    EXPECT_NE(yesterday.find('1'), std::string::npos) << yesterday;
    EXPECT_EQ(yesterday.find("yesterday"), std::string::npos) << yesterday;
    const std::string hours =
        relativeDateText(now.addingSeconds(-5 * 3600), now, RelativeDateStyle::numericNarrow, english);
    EXPECT_EQ(hours.rfind("5", 0), 0u) << hours;
    // Allows at most the 11 bytes of "5 hours ago", so the narrow form may match the wide one in
    // length but not exceed it.
    EXPECT_LT(hours.size(), std::string("5 hours ago").size() + 1) << hours;
}

TEST(DateTextsTests, AbbreviatedDateWithShortenedOrStandardTime) {
    const std::string shortened = abbreviatedDateText(now, TimeTextStyle::shortened, english);
    const std::string standard = abbreviatedDateText(now, TimeTextStyle::standard, english);
    EXPECT_EQ(shortened.rfind("Nov 14, 2023", 0), 0u) << shortened;
    EXPECT_NE(shortened.find("10:13"), std::string::npos) << shortened;
    // The seconds are what separates the two time styles, so their absence is checked here and
    // their presence below.
    EXPECT_EQ(shortened.find("10:13:20"), std::string::npos) << shortened;
    EXPECT_NE(standard.find("10:13:20"), std::string::npos) << standard;
    // The zone moves the wall time.
    const std::string berlin = abbreviatedDateText(now, TimeTextStyle::shortened, {"en_US", "Europe/Berlin"});
    EXPECT_NE(berlin.find("11:13"), std::string::npos) << berlin;
}

// Formatters are kept between calls: each text must still follow its own locale, zone and style, whatever
// was formatted before it, and the process's default locale when it changes.
TEST(DateTextsTests, EachCallFollowsItsOwnLocaleZoneAndStyleWhateverCameBefore) {
    const DateTextLocale german{"de_DE", "UTC"};
    const DateTextLocale berlin{"en_US", "Europe/Berlin"};
    const Date hoursAgo = now.addingSeconds(-2 * 3600);
    // The first round may create the formatters; the second runs entirely after every combination
    // has been used, so a text that depends on what was kept fails there.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(relativeDateText(hoursAgo, now, RelativeDateStyle::namedWide, english), "2 hours ago");
        EXPECT_EQ(relativeDateText(hoursAgo, now, RelativeDateStyle::namedWide, german), "vor 2 Stunden");
        // English again straight after German: a formatter kept without regard to its locale would
        // still answer in German.
        EXPECT_EQ(relativeDateText(hoursAgo, now, RelativeDateStyle::namedWide, english), "2 hours ago");
        EXPECT_NE(abbreviatedDateText(now, TimeTextStyle::shortened, english).find("10:13"),
                  std::string::npos);
        EXPECT_NE(abbreviatedDateText(now, TimeTextStyle::shortened, berlin).find("11:13"),
                  std::string::npos);
        EXPECT_NE(abbreviatedDateText(now, TimeTextStyle::standard, english).find("10:13:20"),
                  std::string::npos);
        EXPECT_NE(shortTimeText(now, german).find("22:13"), std::string::npos);
        EXPECT_NE(shortTimeText(now, english).find("10:13"), std::string::npos);
    }

    // Hours are lengths of time, also across a change of the clocks (Berlin, the night of 26 March 2023).
    const Date afterTheChange = Date::fromUnixSeconds(1'679'832'000);
    for (const auto& [hours, text] : std::vector<std::pair<double, std::string>>{
             {-11.5, "11 hours ago"}, {-12.5, "12 hours ago"}, {-13, "13 hours ago"}}) {
        EXPECT_EQ(relativeDateText(afterTheChange.addingSeconds(hours * 3600), afterTheChange,
                                   RelativeDateStyle::namedWide, {"en_US", "Europe/Berlin"}),
                  text)
            << hours;
    }

    // The default locale belongs to the whole process, so it is saved here and put back before the
    // checks; otherwise later tests in the same run would inherit German.
    const icu::Locale original = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    const std::string inEnglish = relativeDateText(hoursAgo, now, RelativeDateStyle::namedWide, {"", "UTC"});
    icu::Locale::setDefault(icu::Locale("de_DE"), status);
    // Same arguments as the call before, with just the process default changed in between. A
    // formatter remembered by its arguments alone would return the English text.
    const std::string inGerman = relativeDateText(hoursAgo, now, RelativeDateStyle::namedWide, {"", "UTC"});
    icu::Locale::setDefault(original, status);
    EXPECT_EQ(inEnglish, "2 hours ago");
    EXPECT_EQ(inGerman, "vor 2 Stunden");
}

}  // namespace
}  // namespace tarnwell
