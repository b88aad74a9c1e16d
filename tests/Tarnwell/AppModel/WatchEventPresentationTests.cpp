/*
 * Checks how watch events are put into words: delivery labels, headlines, detail lines, markers
 * and the caption after a resend. Delivery is first derived from the event's fields and then
 * turned into a label, with the current time passed in so that relative times stay fixed. Event
 * kinds go straight to the headline, detail and marker functions.
 */
#include <gtest/gtest.h>

#include "Tarnwell/AppModel/Detail/WatchEventPresentation.h"

namespace tarnwell {
namespace {

const DateTextLocale english{"en_US", "UTC"};

// A comment with a path gets " on src/a.cpp" added to its headline; without one that part stays
// empty.
PRComment comment(std::string body, std::optional<std::string> path = std::nullopt) {
    PRComment c;
    c.author = "octo";
    c.body = std::move(body);
    c.path = std::move(path);
    return c;
}

TEST(WatchEventPresentationTests, DeliveryFollowsTheEvent) {
    const Date now = Date::fromUnixSeconds(1709651040);
    WatchEvent event;
    EXPECT_EQ(deliveryLabel(WatchEventDelivery::of(event), now, english),
              (SymbolText{"Waiting for an agent session", "hourglass", PaletteColor::amber, std::nullopt}));

    // 7200 seconds before 15:04 is 13:04, which gives "2 hours ago" in the label and 1:04:00 in
    // its help.
    event.deliveredAt = Date::fromUnixSeconds(1709651040 - 7200);
    auto label = deliveryLabel(WatchEventDelivery::of(event), now, english);
    EXPECT_EQ(label.text, "Delivered 2 hours ago");
    EXPECT_EQ(label.color, PaletteColor::secondary);
    ASSERT_TRUE(label.help.has_value());
    EXPECT_EQ(label.help->rfind("Mar 5, 2024, 1:04:00", 0), 0u) << *label.help;

    // The distant past stands for a delivery whose time isn't known, so the label drops both the
    // relative time and the help.
    event.deliveredAt = Date::distantPast();
    label = deliveryLabel(WatchEventDelivery::of(event), now, english);
    EXPECT_EQ(label.text, "Delivered");
    EXPECT_FALSE(label.help.has_value());

    // The delivery date is still set, so this proves that a requested resend takes priority over
    // it.
    event.resendRequested = true;
    EXPECT_EQ(WatchEventDelivery::of(event).state, WatchEventDelivery::Case::resendQueued);
    label = deliveryLabel(WatchEventDelivery::of(event), now, english);
    EXPECT_EQ(label.text, "Resend queued — waiting for an agent session");
    EXPECT_EQ(label.color, PaletteColor::blue);
}

TEST(WatchEventPresentationTests, HeadlinesDetailsAndMarkers) {
    EXPECT_EQ(watchEventHeadline(WatchEventKind::Comment{comment("hi")}),
              (WatchEventHeadline{"octo", " commented", ""}));
    EXPECT_EQ(watchEventHeadline(WatchEventKind::CommentEdited{comment("hi", "src/a.cpp")}),
              (WatchEventHeadline{"octo", " edited a comment", " on src/a.cpp"}));
    EXPECT_EQ(watchEventHeadline(WatchEventKind::Conflicts{}).emphasized,
              "Started conflicting with the base branch");
    EXPECT_FALSE(watchEventMarker(WatchEventKind::Comment{comment("hi")}).has_value());
    EXPECT_EQ(watchEventMarker(WatchEventKind::Merged{}),
              (WatchEventMarker{"arrow.triangle.merge", PaletteColor::purple}));

    // Blank lines, CRLF, U+2028 and U+0085 each collapse to one space, and the break at the end is
    // dropped. The literal is split before "four" because its "f" would otherwise be read as part
    // of the hex escape.
    EXPECT_EQ(watchEventDetail(WatchEventKind::Comment{comment("one\n\ntwo\r\nthree\xE2\x80\xA8"
                                                               "four\xC2\x85")}),
              "one two three four");
    // An empty comment still has a detail, an empty one, unlike the kinds below that have none.
    EXPECT_EQ(watchEventDetail(WatchEventKind::Comment{comment("")}), "");
    // Commit ids are cut to 12 characters, so 40 become 12, while the six of "abc123" stay whole.
    EXPECT_EQ(watchEventDetail(WatchEventKind::ChecksPassed{std::string(40, 'a')}), "Commit aaaaaaaaaaaa");
    EXPECT_EQ(watchEventDetail(WatchEventKind::ChecksFailed{"abc123"}), "Commit abc123");
    EXPECT_FALSE(watchEventDetail(WatchEventKind::ChecksFailed{}).has_value());
    EXPECT_FALSE(watchEventDetail(WatchEventKind::Closed{}).has_value());
}

TEST(WatchEventPresentationTests, ResendCaption) {
    EXPECT_EQ(resendCaption(0), "No agent session is connected — it will be delivered when one reconnects");
    // A negative session count is treated like zero.
    EXPECT_EQ(resendCaption(-1), resendCaption(0));
    EXPECT_EQ(resendCaption(1), "Sent to 1 agent session");
    EXPECT_EQ(resendCaption(2), "Sent to 2 agent sessions");
}

}  // namespace
}  // namespace tarnwell
