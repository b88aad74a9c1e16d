/*
 * Checks two calculations for the popover: how tall its list may be, given measured heights and
 * the screen, and the line that tells when data was last updated. Both get every input as an
 * argument, including the current time and the locale, so the results don't depend on the machine.
 */
#include <gtest/gtest.h>

#include "Tarnwell/AppModel/Lists/PopoverPresentation.h"

namespace tarnwell {
namespace {

TEST(PopoverPresentationTests, ListHeight) {
    struct Case {
        std::string name;
        PopoverHeights heights;
        double listHeight;
    };
    // Tall rows get 610, which with the 100 and 50 around them makes 760 of the 800 available. The
    // small empty state is stretched to 240 - 70 - 50 = 120, while one of 200 keeps its own
    // height. On a screen of 150 the surroundings already use up everything, so the height stops
    // at 0 and never turns negative.
    const Case cases[] = {
        {"tall rows scroll", {false, 1000, 0, 100, 50, 800}, 610},
        {"short rows", {false, 200, 0, 100, 50, 800}, 200},
        {"small empty state fills 240", {true, 0, 60, 70, 50, 800}, 120},
        {"large empty state", {true, 0, 200, 70, 50, 800}, 200},
        {"nothing measured, empty", {true, 0, 0, 0, 0, 800}, 240},
        {"nothing measured, rows", {false, 0, 0, 0, 0, 800}, 0},
        {"screen too small", {false, 500, 0, 100, 50, 150}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(popoverLayout(c.heights).listHeight, c.listHeight) << c.name;
    }
}

TEST(PopoverPresentationTests, LastUpdatedText) {
    const DateTextLocale english{"en_US", "UTC"};
    // This is 22:13:20 UTC, so five minutes earlier reads 10:08:20 on the twelve-hour clock of
    // en_US. Only that part is searched for, which leaves the rest of the date format open.
    const Date now = Date::fromUnixSeconds(1'700'000'000);
    EXPECT_EQ(lastUpdatedText(std::nullopt, now, english),
              (LastUpdatedContent{"Not updated yet", std::nullopt}));
    const auto updated = lastUpdatedText(now.addingSeconds(-5 * 60), now, english);
    EXPECT_EQ(updated.text, "Updated 5 minutes ago");
    ASSERT_TRUE(updated.help);
    EXPECT_NE(updated.help->find("10:08:20"), std::string::npos) << *updated.help;
    // The same refresh reads differently a minute later, without any refresh.
    EXPECT_EQ(lastUpdatedText(now.addingSeconds(-5 * 60), now.addingSeconds(60), english).text,
              "Updated 6 minutes ago");

    // A refresh that fetched nothing is not an update; its time stays at hand.
    const auto failed = lastUpdatedText(now.addingSeconds(-5 * 60), now, english, true);
    EXPECT_EQ(failed.text, "Update failed");
    ASSERT_TRUE(failed.help);
    EXPECT_NE(failed.help->find("10:08:20"), std::string::npos) << *failed.help;
    // Having no earlier update wins over the failure flag.
    EXPECT_EQ(lastUpdatedText(std::nullopt, now, english, true).text, "Not updated yet");
}

}  // namespace
}  // namespace tarnwell
