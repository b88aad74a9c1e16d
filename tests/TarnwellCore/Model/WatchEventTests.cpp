/*
 * Checks the JSON form of watch events and their kinds, the lookup of an author's avatar in a list
 * of events, and the variant that carries change notices. Most tests start from event(), which
 * builds an undelivered event with a chosen kind, and then change a field or two. The central rule
 * is that deliveredAt has three states: a date, an explicit null for not yet delivered, and a
 * missing key, which reads as delivered in the distant past. Unlike a source list in the settings,
 * an event with one bad member fails as a whole.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TarnwellCore/JSON/JSONError.h"
#include "TarnwellCore/Model/WatchChange.h"
#include "TarnwellCore/Model/WatchEvent.h"
#include "tests/TarnwellCore/Model/WatchTestSupport.h"

namespace tarnwell {
namespace {

using watchtest::compact;
using watchtest::decodeText;
using watchtest::roundTrip;
using watchtest::sampleComment;
using watchtest::url;

constexpr DateStyle bothStyles[] = {DateStyle::secondsSince2001, DateStyle::iso8601};

// Both checks kinds appear with and without a commit, since the commit is optional. A new kind
// must be added by hand, or the round-trip loops will not cover it.
std::vector<WatchEventKind> everyKind() {
    return {
        WatchEventKind::Comment{sampleComment()},
        WatchEventKind::CommentEdited{sampleComment()},
        WatchEventKind::Conflicts{},
        WatchEventKind::ChecksFailed{"abc123"},
        WatchEventKind::ChecksFailed{std::nullopt},
        WatchEventKind::ChecksPassed{"abc123"},
        WatchEventKind::ChecksPassed{std::nullopt},
        WatchEventKind::Merged{},
        WatchEventKind::Closed{},
    };
}

// Undelivered and with no resend requested, which is the state the delivery tests start from.
// Designated initializers must follow the declaration order of the fields, so reordering the
// struct breaks this code at compile time.
WatchEvent event(WatchEventKind kind = WatchEventKind::Merged{}) {
    return WatchEvent{
        .seq = 17,
        .watchID = "w_3f9a0c1e7b",
        .key = watchtest::githubKey(),
        .url = url("https://github.com/owner/repo/pull/42"),
        .kind = std::move(kind),
        .at = watchtest::createdDate,
        .deliveredAt = std::nullopt,
        .resendRequested = false,
    };
}

TEST(WatchEventKindTest, WrittenShapes) {
    struct Case {
        WatchEventKind kind;
        std::string json;
    };
    // Compact text has its keys in alphabetical order, which is why commit comes before type and
    // why whole strings can be compared. An absent commit leaves no key.
    const std::vector<Case> cases = {
        {WatchEventKind::Conflicts{}, R"({"type":"conflicts"})"},
        {WatchEventKind::ChecksFailed{"abc123"}, R"({"commit":"abc123","type":"checks_failed"})"},
        {WatchEventKind::ChecksPassed{std::nullopt}, R"({"type":"checks_passed"})"},
        {WatchEventKind::Merged{}, R"({"type":"merged"})"},
        {WatchEventKind::Closed{}, R"({"type":"closed"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(compact(c.kind, DateStyle::iso8601), c.json);

    const auto edited =
        toJSON(WatchEventKind{WatchEventKind::CommentEdited{sampleComment()}}, DateStyle::iso8601);
    EXPECT_EQ(*edited["type"], JSONValue("comment_edited"));
    // The nested comment must be written in the same date style as the object around it.
    EXPECT_EQ(*edited["comment"], toJSON(sampleComment(), DateStyle::iso8601));
}

TEST(WatchEventKindTest, RoundTripsEveryCase) {
    for (auto style : bothStyles) {
        for (const auto& kind : everyKind()) EXPECT_EQ(roundTrip(kind, style), kind) << kind.type();
    }
}

TEST(WatchEventKindTest, ReadsOnlyTheKeysOfItsCase) {
    const auto style = DateStyle::iso8601;
    EXPECT_EQ(decodeText<WatchEventKind>(R"({"type": "checks_passed"})", style),
              WatchEventKind{WatchEventKind::ChecksPassed{}});
    EXPECT_EQ(decodeText<WatchEventKind>(R"({"type": "checks_failed", "commit": null})", style),
              WatchEventKind{WatchEventKind::ChecksFailed{}});
    // A stray member of another case is ignored, even when it would not decode.
    EXPECT_EQ(decodeText<WatchEventKind>(R"({"type": "merged", "comment": {"id": 1}, "commit": 5})", style),
              WatchEventKind{WatchEventKind::Merged{}});

    // Each entry breaks one rule: a comment payload must be present and complete, the type must be
    // a string with the exact lower-case spelling, and the root must be an object. A commit of 7
    // fails for checks_passed, though a stray commit of 5 was ignored for merged above.
    for (const char* bad : {
             R"({"type": "comment"})",
             R"({"type": "comment_edited", "comment": null})",
             R"({"type": "comment", "comment": {"id": "x"}})",
             R"({"type": "renamed"})",
             R"({"type": "Merged"})",
             R"({"type": 3})",
             R"({"comment": {}})",
             R"({"type": "checks_passed", "commit": 7})",
             R"(["merged"])",
         }) {
        EXPECT_THROW(decodeText<WatchEventKind>(bad, style), DecodingError) << bad;
    }
}

TEST(WatchEventTest, DeliveryAndResendKeys) {
    auto undelivered = event();
    const auto written = toJSON(undelivered, DateStyle::secondsSince2001);
    // The key must be present before its value is looked at: an undelivered event writes an
    // explicit null, because a missing key would be read back as delivered.
    ASSERT_NE(written["deliveredAt"], nullptr);
    EXPECT_TRUE(written["deliveredAt"]->isNull());
    // False is the default on reading, so the key is written only when a resend is requested.
    EXPECT_EQ(written["resendRequested"], nullptr);

    auto delivered = event();
    delivered.deliveredAt = watchtest::laterDate;
    // The same instant in both styles: 760003600.5 seconds after the start of 2001 is
    // 08:06:40.500Z on 2025-01-31.
    EXPECT_EQ(*toJSON(delivered, DateStyle::secondsSince2001)["deliveredAt"], JSONValue(760003600.5));
    EXPECT_EQ(*toJSON(delivered, DateStyle::iso8601)["deliveredAt"], JSONValue("2025-01-31T08:06:40.500Z"));
    EXPECT_EQ(toJSON(delivered, DateStyle::iso8601)["resendRequested"], nullptr);

    auto resend = event();
    resend.resendRequested = true;
    EXPECT_EQ(*toJSON(resend, DateStyle::iso8601)["resendRequested"], JSONValue(true));

    EXPECT_EQ(compact(undelivered, DateStyle::iso8601),
              R"({"at":"2025-01-31T07:06:40.125Z","deliveredAt":null,)"
              R"("key":{"forge":"github","host":"github.com","number":42,"repo":"owner/repo"},)"
              R"("kind":{"type":"merged"},"seq":17,"url":"https://github.com/owner/repo/pull/42",)"
              R"("watchID":"w_3f9a0c1e7b"})");
}

TEST(WatchEventTest, RoundTripsInBothDateStyles) {
    for (auto style : bothStyles) {
        for (const auto& kind : everyKind()) {
            // Variant 0 is undelivered, 1 is delivered, and 2 is delivered with a resend
            // requested.
            for (int variant = 0; variant < 3; ++variant) {
                auto e = event(kind);
                if (variant >= 1) e.deliveredAt = watchtest::laterDate;
                if (variant == 2) e.resendRequested = true;
                EXPECT_EQ(roundTrip(e, style), e) << kind.type() << " " << variant;
            }
        }
        // Sequence numbers are 64-bit and must not pass through a double.
        auto big = event();
        // This is 9007199254740993, the first positive integer a double cannot hold; passing
        // through one would give back 9007199254740992.
        big.seq = (std::int64_t{1} << 53) + 1;
        EXPECT_EQ(roundTrip(big, style).seq, big.seq);
    }
}

TEST(WatchEventTest, AbsentDeliveryMeansDeliveredLongAgo) {
    // Left without its closing brace so that each case below can append its own members and then
    // close the object.
    const std::string before = R"({"seq": 3, "watchID": "w_1", "url": "https://github.com/o/r/pull/1",
        "key": {"forge": "github", "host": "github.com", "repo": "o/r", "number": 1},
        "kind": {"type": "conflicts"}, "at": 760000000)";
    const auto absent = decodeText<WatchEvent>(before + "}", DateStyle::secondsSince2001);
    // Missing and null are different here: missing gives the distant past, null gives no delivery
    // time. Treating them alike would make an event without the key look undelivered.
    EXPECT_EQ(absent.deliveredAt, Date::distantPast());
    EXPECT_FALSE(absent.resendRequested);

    const auto null = decodeText<WatchEvent>(before + R"(, "deliveredAt": null, "resendRequested": null})",
                                             DateStyle::secondsSince2001);
    EXPECT_EQ(null.deliveredAt, std::nullopt);
    EXPECT_FALSE(null.resendRequested);
    EXPECT_NE(absent, null);

    // Written back, the absent time becomes the distant past itself.
    EXPECT_EQ(*toJSON(absent, DateStyle::secondsSince2001)["deliveredAt"], JSONValue(-63114076800.0));
    EXPECT_EQ(*toJSON(absent, DateStyle::iso8601)["deliveredAt"], JSONValue("0001-01-01T00:00:00Z"));
    auto expected = absent;
    // The rewritten text has an explicit deliveredAt, so reading it again no longer relies on the
    // missing-key rule and must still give the same event.
    EXPECT_EQ(roundTrip(absent, DateStyle::iso8601), expected);
    EXPECT_EQ(roundTrip(absent, DateStyle::secondsSince2001), expected);
}

TEST(WatchEventTest, BadInputFailsTheWholeEvent) {
    // Both helpers below copy the members of this one valid event, so each case differs from it in
    // a single key.
    const auto base = toJSON(event(), DateStyle::secondsSince2001);
    auto without = [&](std::string_view key) {
        auto members = *base.objectValue();
        members.erase(std::string(key));
        return JSONValue(members);
    };
    auto with = [&](std::string_view key, JSONValue value) {
        auto members = *base.objectValue();
        members.insert_or_assign(std::string(key), std::move(value));
        return JSONValue(members);
    };
    for (const char* key : {"seq", "watchID", "key", "url", "kind", "at"}) {
        EXPECT_THROW(fromJSON<WatchEvent>(without(key), DateStyle::secondsSince2001), DecodingError) << key;
    }
    struct Case {
        const char* key;
        JSONValue value;
    };
    // A fraction is not cut down to a sequence number, 1 is not taken for true, and null does not
    // satisfy a required key such as at. A fault inside the nested kind, such as a comment with no
    // payload, also fails the event around it.
    const std::vector<Case> wrong = {
        {"seq", 1.5},
        {"seq", "17"},
        {"url", "not a url"},
        {"kind", JSONValue::object({{"type", "reopened"}})},
        {"kind", JSONValue::object({{"type", "comment"}})},
        {"deliveredAt", "yesterday"},
        {"resendRequested", 1},
        {"at", nullptr},
    };
    for (const auto& c : wrong) {
        EXPECT_THROW(fromJSON<WatchEvent>(with(c.key, c.value), DateStyle::secondsSince2001), DecodingError)
            << c.key;
    }
    // Unknown members are ignored.
    EXPECT_EQ(fromJSON<WatchEvent>(with("channel", "x"), DateStyle::secondsSince2001), event());
}

TEST(WatchEventTest, AvatarURLFromCommentEvents) {
    auto noAvatar = sampleComment("alice");
    noAvatar.authorAvatarURL.reset();
    auto second = sampleComment("ALICE");
    second.authorAvatarURL = url("https://avatars.example.com/second");
    auto other = sampleComment("bob");
    other.authorAvatarURL = url("https://avatars.example.com/bob");

    const std::vector<WatchEvent> events = {
        event(WatchEventKind::Merged{}),
        event(WatchEventKind::Comment{noAvatar}),
        event(WatchEventKind::Comment{other}),
        event(WatchEventKind::CommentEdited{second}),
        event(WatchEventKind::Comment{sampleComment("Alice")}),
    };
    // The match ignores case and the answer is the fourth event's avatar. The first event has no
    // comment, the second is by alice but has no avatar, and the third is by bob. Edited comments
    // therefore count as well as new ones, and a match without an avatar does not end the search.
    EXPECT_EQ(avatarURL("Alice", events), url("https://avatars.example.com/second"));
    EXPECT_EQ(avatarURL("BOB", events), url("https://avatars.example.com/bob"));
    EXPECT_EQ(avatarURL("carol", events), std::nullopt);
    EXPECT_EQ(avatarURL("alice", {}), std::nullopt);
}

TEST(WatchEventTest, EqualityAndHashing) {
    const auto a = event(WatchEventKind::ChecksPassed{"abc"});
    auto b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<WatchEvent>{}(a), std::hash<WatchEvent>{}(b));
    // Only the kind changes while the commit stays "abc", so equality has to look at the case and
    // not just at its payload.
    b.kind = WatchEventKind::ChecksFailed{"abc"};
    EXPECT_NE(a, b);
    EXPECT_NE(WatchEventKind{WatchEventKind::ChecksPassed{"abc"}},
              WatchEventKind{WatchEventKind::ChecksPassed{}});
    EXPECT_NE(WatchEventKind{WatchEventKind::Comment{sampleComment()}},
              WatchEventKind{WatchEventKind::CommentEdited{sampleComment()}});
}

TEST(WatchChangeTest, CarriesEachCase) {
    std::vector<WatchChange> changes = {
        WatchChange::WatchesChanged{},  WatchChange::Event{event()},      WatchChange::AddedChanged{},
        WatchChange::FinishedChanged{}, WatchChange::DeliveriesChanged{},
    };
    // Stops the test on a wrong size, because the lines below index elements 1 and 4 without a
    // bounds check.
    ASSERT_EQ(changes.size(), 5u);
    EXPECT_EQ(std::get<WatchChange::Event>(changes[1].value).event.seq, 17);
    EXPECT_TRUE(std::holds_alternative<WatchChange::DeliveriesChanged>(changes[4].value));
}

}  // namespace
}  // namespace tarnwell
