// The worked example of a record's JSON form. Model records copy this pattern: a header declaring toJSON
// and the fromJSON specialisation beside the struct, and a source defining them with the object helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/JSON/ISO8601.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/JSON/JSONWriter.h"

namespace tarnwell {

// --- What would be Step.h / Step.cpp -------------------------------------------------------------------

enum class StepKind { build, test };

// Equality is memberwise, and Plan's own defaulted comparison relies on it for its steps, so the
// round-trip tests notice a change in any field.
struct Step {
    std::string id;
    StepKind kind = StepKind::build;
    friend bool operator==(const Step&, const Step&) = default;
};

// One table serves both directions, so a kind is written and read under the same text. Text
// outside the table is rejected on decode: "deploy" gives dataCorrupted with "Unknown value".
constexpr EnumName<StepKind> stepKindNames[] = {{StepKind::build, "build"}, {StepKind::test, "test"}};

// The style is unnamed because a kind holds no date; the parameter keeps the signature in line
// with the other toJSON overloads.
JSONValue toJSON(StepKind kind, DateStyle) {
    return enumToJSON(kind, stepKindNames);
}
template <>
StepKind fromJSON<StepKind>(const JSONValue& value, DateStyle) {
    return enumFromJSON(value, stepKindNames);
}

// Step has no date either, but the style still goes to the writer, which is built with it whatever
// the fields are.
JSONValue toJSON(const Step& step, DateStyle style) {
    JSONObjectWriter w(style);
    w.set("id", step.id);
    w.set("kind", step.kind);
    return w.build();
}
template <>
Step fromJSON<Step>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    // Braced initialisers run from left to right, so id is checked before kind. When both are bad,
    // the error is about id.
    return Step{
        .id = r.required<std::string>("id"),
        .kind = r.value("kind", StepKind::build),  // lenient: absent or null gives the default
    };
}

// --- What would be Plan.h / Plan.cpp -------------------------------------------------------------------

struct Plan {
    std::string title;              // required
    std::optional<int> priority;    // left out when absent
    Date due;                       // a number in files, an ISO-8601 text elsewhere
    std::vector<Step> steps;        // nested records
    std::optional<Date> delivered;  // written as null when absent, like an undelivered event
    friend bool operator==(const Plan&, const Plan&) = default;
};

// The order of the set calls does not show in the file text: the keys come out sorted there, with
// "delivered" first although it is set last.
JSONValue toJSON(const Plan& plan, DateStyle style) {
    JSONObjectWriter w(style);
    w.set("title", plan.title);
    // An empty priority produces no key at all, unlike delivered below, which keeps its key with a
    // null. Both forms read back as an empty optional.
    w.setIfPresent("priority", plan.priority);
    w.set("due", plan.due);
    w.set("steps", plan.steps);
    if (plan.delivered) {
        w.set("delivered", *plan.delivered);
    } else {
        w.setNull("delivered");
    }
    return w.build();
}
template <>
Plan fromJSON<Plan>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    // The fields are read in declaration order, so a missing title is reported before a bad due
    // date. The default for steps covers an absent key only as far as the type is concerned: a
    // present value of the wrong type, such as an object, still throws.
    return Plan{
        .title = r.required<std::string>("title"),
        .priority = r.optional<int>("priority"),
        .due = r.required<Date>("due"),
        .steps = r.value<std::vector<Step>>("steps", {}),
        .delivered = r.optional<Date>("delivered"),
    };
}

namespace {

// The quarter second is exact in binary and a whole number of milliseconds, so this date survives
// both the number form and the ISO text without loss and can be compared with ==.
const Plan samplePlan{
    .title = "Release",
    .priority = 2,
    .due = Date::fromUnixSeconds(1714557600.25),  // 2024-05-01T10:00:00.250Z
    .steps = {{"s1", StepKind::build}, {"s2", StepKind::test}},
    .delivered = std::nullopt,
};

// Returns the error so that the caller can check its kind, path and description. If decoding
// succeeds, ADD_FAILURE records that and lets the function go on to return a placeholder; the
// fatal FAIL would not compile here, as it needs a void function.
DecodingError decodingErrorOf(const std::string& json, DateStyle style) {
    try {
        fromJSON<Plan>(parseJSON(json), style);
    } catch (const DecodingError& error) {
        return error;
    }
    ADD_FAILURE() << "decoded: " << json;
    return DecodingError(DecodingError::Kind::dataCorrupted, "none");
}

TEST(Coding, FileFormOfARecord) {
    // Pins the exact text: two-space indents, a space on both sides of the colon, sorted keys at
    // each level and no newline at the end. The due date counts from 2001, which is 978307200 in
    // Unix seconds, so 1714557600.25 becomes 736250400.25.
    EXPECT_EQ(writeJSON(toJSON(samplePlan, DateStyle::secondsSince2001), JSONStyle::file),
              "{\n"
              "  \"delivered\" : null,\n"
              "  \"due\" : 736250400.25,\n"
              "  \"priority\" : 2,\n"
              "  \"steps\" : [\n"
              "    {\n"
              "      \"id\" : \"s1\",\n"
              "      \"kind\" : \"build\"\n"
              "    },\n"
              "    {\n"
              "      \"id\" : \"s2\",\n"
              "      \"kind\" : \"test\"\n"
              "    }\n"
              "  ],\n"
              "  \"title\" : \"Release\"\n"
              "}");
}

TEST(Coding, RoundTripsInBothDateStyles) {
    for (const auto style : {DateStyle::secondsSince2001, DateStyle::iso8601}) {
        Plan plan = samplePlan;
        // This plan reverses the sample's optionals: priority is now empty and delivered is set,
        // so the other branch of each is covered.
        plan.priority.reset();
        plan.delivered = Date::distantPast();
        const JSONValue encoded = toJSON(plan, style);
        // find gives a null pointer for an absent key, which shows that the key was left out and
        // not written as null.
        EXPECT_EQ(encoded.find("priority"), nullptr);
        // Goes through real text, not just the JSONValue, so the writer and the parser are part of
        // the round trip. Encoding and decoding must use the same style, since each style rejects
        // the other's date form.
        EXPECT_EQ(fromJSON<Plan>(parseJSON(writeJSON(encoded, JSONStyle::ipcLine)), style), plan);
    }
}

// encoding and decode take no style argument and work with ISO texts, as the due date shows.
TEST(Coding, EncodingHoldsDatesAsISOTextsAndDecodeReadsThemBack) {
    const JSONValue value = encoding(samplePlan);
    EXPECT_EQ(*value["due"]->stringValue(), "2024-05-01T10:00:00.250Z");
    EXPECT_TRUE(value["delivered"]->isNull());
    EXPECT_EQ(decode<Plan>(value), samplePlan);

    // ISO texts stop at the millisecond. 0.4 ms rounds down to 0, so the decoded date is the whole
    // second and the remainder is lost.
    Plan submillisecond = samplePlan;
    submillisecond.due = Date::fromUnixSeconds(1714557600.0004);
    EXPECT_EQ(decode<Plan>(encoding(submillisecond)).due, Date::fromUnixSeconds(1714557600));
}

// Covers null for priority and kind, and absence for delivered. The unknown key "extra" is ignored
// and causes no error.
TEST(Coding, AbsentAndNullOptionalsTakeTheirDefaults) {
    const Plan plan = fromJSON<Plan>(
        parseJSON(R"({"title":"t","due":0,"priority":null,"steps":[{"id":"a","kind":null}],"extra":[1]})"),
        DateStyle::secondsSince2001);
    EXPECT_EQ(plan.priority, std::nullopt);
    EXPECT_EQ(plan.delivered, std::nullopt);
    EXPECT_EQ(plan.steps, (std::vector<Step>{{"a", StepKind::build}}));
    EXPECT_EQ(fromJSON<Plan>(parseJSON(R"({"title":"t","due":1.5})"), DateStyle::secondsSince2001).steps,
              std::vector<Step>{});
}

// A path joins keys with dots and puts array indexes, counted from zero, in brackets: the second
// step without an id gives "steps[1].id". An error at the root has an empty path.
TEST(Coding, DecodingErrorsCarryTheCodingPath) {
    struct Case {
        std::string json;
        DateStyle style;
        DecodingError::Kind kind;
        std::string path;
        std::string description;
    };
    const auto files = DateStyle::secondsSince2001;
    const auto iso = DateStyle::iso8601;
    const Case cases[] = {
        {R"({"due":0})", files, DecodingError::Kind::keyNotFound, "title", "No value for the key \"title\""},
        {R"({"title":1,"due":0})", files, DecodingError::Kind::typeMismatch, "title",
         "Expected a string but found a number"},
        {R"({"title":"t","due":0,"steps":[{"id":"a"},{"kind":"test"}]})", files,
         DecodingError::Kind::keyNotFound, "steps[1].id", "No value for the key \"id\""},
        {R"({"title":"t","due":0,"steps":[{"id":"a","kind":"deploy"}]})", files,
         DecodingError::Kind::dataCorrupted, "steps[0].kind", "Unknown value \"deploy\""},
        {R"({"title":"t","due":0,"steps":{}})", files, DecodingError::Kind::typeMismatch, "steps",
         "Expected an array but found an object"},
        {R"({"title":"t","due":0,"priority":2.5})", files, DecodingError::Kind::dataCorrupted, "priority",
         "The number 2.5 does not fit the expected integer"},
        {R"({"title":"t","due":0,"priority":4294967296})", files, DecodingError::Kind::dataCorrupted,
         "priority", "The number 4294967296 does not fit the expected integer"},
        {R"({"title":"t","due":"2024-05-01T10:00:00Z"})", files, DecodingError::Kind::typeMismatch, "due",
         "Expected a number but found a string"},
        {R"({"title":"t","due":0})", iso, DecodingError::Kind::typeMismatch, "due",
         "Expected a string but found a number"},
        {R"({"title":"t","due":"yesterday"})", iso, DecodingError::Kind::dataCorrupted, "due",
         "Expected an ISO-8601 date, found \"yesterday\""},
        {R"([])", iso, DecodingError::Kind::typeMismatch, "", "Expected an object but found an array"},
    };
    for (const auto& c : cases) {
        const DecodingError error = decodingErrorOf(c.json, c.style);
        EXPECT_EQ(error.kind(), c.kind) << c.json;
        EXPECT_EQ(error.path(), c.path) << c.json;
        EXPECT_EQ(error.description(), c.description) << c.json;
        // An empty path would be found in any text, so the check is skipped for the root case,
        // where it would prove nothing.
        if (!c.path.empty()) {
            EXPECT_NE(std::string(error.what()).find(c.path), std::string::npos) << error.what();
        }
    }
}

TEST(Coding, PathsThroughContainers) {
    try {
        // The result is dropped because the call must throw. Map keys join the path just as record
        // keys do, so "watches", index 1 and "id" all appear.
        fromJSON<std::map<std::string, std::vector<Step>>>(parseJSON(R"({"watches":[{"id":"a"},{"id":3}]})"),
                                                           DateStyle::iso8601);
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.path(), "watches[1].id");
        EXPECT_STREQ(error.what(), "Expected a string but found a number (coding path: watches[1].id)");
    }
}

// Integers must not pass through a double. 9007199254740993 is 2^53 + 1, which a double would
// round to 9007199254740992. A fraction of zero is accepted, so 3.0 reads as 3, while a value
// outside the target type throws: 128 is one above the int8 maximum.
TEST(Coding, IntegersUseTheExactValue) {
    const auto files = DateStyle::secondsSince2001;
    EXPECT_EQ(fromJSON<std::int64_t>(parseJSON("9223372036854775807"), files),
              std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(fromJSON<std::uint64_t>(parseJSON("18446744073709551615"), files),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(fromJSON<std::int64_t>(parseJSON("9007199254740993"), files), 9007199254740993);
    EXPECT_EQ(fromJSON<int>(parseJSON("3.0"), files), 3);
    EXPECT_THROW(fromJSON<std::uint32_t>(parseJSON("-1"), files), DecodingError);
    EXPECT_THROW(fromJSON<std::int8_t>(parseJSON("128"), files), DecodingError);
    EXPECT_THROW(fromJSON<int>(parseJSON("true"), files), DecodingError);
    EXPECT_EQ(writeJSON(toJSON(std::int64_t{9007199254740993}, files), JSONStyle::ipcLine),
              "9007199254740993");
}

// A std::set iterates in order, so its text is predictable. Duplicates in the input merge without
// an error: [2,2,1] gives {1, 2}.
TEST(Coding, SetsAndMaps) {
    const std::set<std::int64_t> ids{3, 1, 2};
    EXPECT_EQ(writeJSON(toJSON(ids, DateStyle::iso8601), JSONStyle::ipcLine), "[1,2,3]");
    EXPECT_EQ(fromJSON<std::set<std::int64_t>>(parseJSON("[2,2,1]"), DateStyle::iso8601),
              (std::set<std::int64_t>{1, 2}));
    // An unordered set has no fixed order, so the round trip is compared as a set and not as text.
    EXPECT_EQ(fromJSON<std::unordered_set<std::string>>(
                  toJSON(std::unordered_set<std::string>{"a", "b"}, DateStyle::iso8601), DateStyle::iso8601),
              (std::unordered_set<std::string>{"b", "a"}));
    const std::map<std::string, Date> dates{{"a", Date{1}}};
    EXPECT_EQ((fromJSON<std::map<std::string, Date>>(toJSON(dates, DateStyle::iso8601), DateStyle::iso8601)),
              dates);
}

// JSON has no number for NaN or infinity. The exception comes while the JSONValue is being built,
// before any text is written.
TEST(Coding, NonFiniteNumbersFailToEncode) {
    Plan plan = samplePlan;
    plan.due = Date{std::numeric_limits<double>::quiet_NaN()};
    EXPECT_THROW(toJSON(plan, DateStyle::secondsSince2001), EncodingError);
    EXPECT_THROW(encoding(std::numeric_limits<double>::infinity()), EncodingError);
}

}  // namespace
}  // namespace tarnwell
