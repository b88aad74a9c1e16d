#include <gtest/gtest.h>

#include "Tarnwell/AppModel/DateTexts.h"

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
    const Case cases[] = {
        {0, "now"},
        {-30, "30 seconds ago"},
        {-59, "59 seconds ago"},
        {-60, "1 minute ago"},
        {-3599, "59 minutes ago"},
        {-2 * 3600, "2 hours ago"},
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
    const std::string yesterday =
        relativeDateText(now.addingSeconds(-86400), now, RelativeDateStyle::numericNarrow, english);
    EXPECT_NE(yesterday.find('1'), std::string::npos) << yesterday;
    EXPECT_EQ(yesterday.find("yesterday"), std::string::npos) << yesterday;
    const std::string hours =
        relativeDateText(now.addingSeconds(-5 * 3600), now, RelativeDateStyle::numericNarrow, english);
    EXPECT_EQ(hours.rfind("5", 0), 0u) << hours;
    EXPECT_LT(hours.size(), std::string("5 hours ago").size() + 1) << hours;
}

TEST(DateTextsTests, AbbreviatedDateWithShortenedOrStandardTime) {
    const std::string shortened = abbreviatedDateText(now, TimeTextStyle::shortened, english);
    const std::string standard = abbreviatedDateText(now, TimeTextStyle::standard, english);
    EXPECT_EQ(shortened.rfind("Nov 14, 2023", 0), 0u) << shortened;
    EXPECT_NE(shortened.find("10:13"), std::string::npos) << shortened;
    EXPECT_EQ(shortened.find("10:13:20"), std::string::npos) << shortened;
    EXPECT_NE(standard.find("10:13:20"), std::string::npos) << standard;
    // The zone moves the wall time.
    const std::string berlin = abbreviatedDateText(now, TimeTextStyle::shortened, {"en_US", "Europe/Berlin"});
    EXPECT_NE(berlin.find("11:13"), std::string::npos) << berlin;
}

}  // namespace
}  // namespace tarnwell
