/*
 * Pins down what a `JSONValue` promises apart from reading and writing text: which accessor
 * answers for which kind, how numbers convert to integers, and how equality, hashing and copying
 * behave. A number has two views, its double and an exact integer, and several tests show where
 * they part; equality and hashing follow the double. Objects are built from literals, from parsed
 * text and from unsorted member lists, and must compare and hash alike whatever the order of their
 * members. Some tests parse text because a literal double cannot carry the integer they need.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>
#include <unordered_set>

#include "TarnwellCore/JSON/JSONError.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/JSON/JSONValue.h"

namespace tarnwell {
namespace {

// NaN differs from itself, so tests on it check for a missing integer or for inequality, not for
// an equal value.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(JSONValue, CasesAndAccessors) {
    const JSONValue object = JSONValue::object({
        {"name", "tarnwell"},
        {"count", 3},
        {"ratio", 0.5},
        {"on", true},
        {"nothing", nullptr},
        {"list", JSONValue::array({1, "two"})},
    });
    EXPECT_EQ(object.kind(), JSONValue::Kind::object);
    EXPECT_EQ(*object.find("name")->stringValue(), "tarnwell");
    EXPECT_EQ(object["count"]->intValue(), 3);
    EXPECT_EQ(object["ratio"]->numberValue(), 0.5);
    EXPECT_EQ(object["on"]->boolValue(), true);
    // A member that holds null is still found, while a missing key gives a null pointer; callers
    // can tell the two apart.
    EXPECT_TRUE(object["nothing"]->isNull());
    EXPECT_EQ(object["list"]->arrayValue()->size(), 2u);
    EXPECT_EQ(object.find("missing"), nullptr);

    // Accessors of another case give nothing.
    const JSONValue text("3");
    EXPECT_EQ(text.find("a"), nullptr);
    EXPECT_EQ(text.intValue(), std::nullopt);
    EXPECT_EQ(text.numberValue(), std::nullopt);
    EXPECT_EQ(text.boolValue(), std::nullopt);
    EXPECT_EQ(text.arrayValue(), nullptr);
    EXPECT_EQ(text.objectValue(), nullptr);
    EXPECT_EQ(JSONValue(3).stringValue(), nullptr);
    EXPECT_EQ(JSONValue(false).objectValue(), nullptr);

    // The case order is also the hash tag order.
    EXPECT_EQ(static_cast<int>(JSONValue().kind()), 0);
    EXPECT_EQ(static_cast<int>(JSONValue(false).kind()), 1);
    EXPECT_EQ(static_cast<int>(JSONValue(1u).kind()), 2);
    EXPECT_EQ(static_cast<int>(JSONValue(std::string("x")).kind()), 3);
    EXPECT_EQ(static_cast<int>(JSONValue(JSONValue::Array{}).kind()), 4);
    EXPECT_EQ(static_cast<int>(JSONValue(JSONValue::Object{}).kind()), 5);
}

// A literal list differs from parsed text and from `objectFromMembers`, where the last of the
// repeated keys wins.
TEST(JSONValue, RepeatedLiteralKeyKeepsTheFirstMember) {
    const auto object = JSONValue::object({{"a", 1}, {"a", 2}});
    EXPECT_EQ(object.objectValue()->size(), 1u);
    EXPECT_EQ(object["a"]->intValue(), 1);
}

TEST(JSONValue, IntValueLimits) {
    // 2^63 is exact as a double and one more than the largest int64. That largest value itself
    // rounds up to 2^63 as a double, so a bound test written as "not above the maximum" would let
    // 2^63 through to an undefined cast.
    const double twoTo63 = std::ldexp(1.0, 63);
    struct Case {
        double number;
        std::optional<std::int64_t> expected;
    };
    // The limits are not symmetric: -2^63 is the smallest int64 and converts, 2^63 does not.
    // Doubles just below 2^63 are 1024 apart, so the last case is 2^63 - 1024, the largest double
    // that fits.
    const Case cases[] = {
        {3.0, 3},
        {-0.0, 0},
        {3.5, std::nullopt},
        {nan, std::nullopt},
        {infinity, std::nullopt},
        {-infinity, std::nullopt},
        {twoTo63, std::nullopt},
        {-twoTo63, std::numeric_limits<std::int64_t>::min()},
        {std::nextafter(twoTo63, 0.0), static_cast<std::int64_t>(std::nextafter(twoTo63, 0.0))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JSONValue(c.number).intValue(), c.expected) << c.number;
    }
}

TEST(JSONValue, IntegerTokensKeepTheirExactValue) {
    // 9007199254740993 is 2^53 + 1, halfway between two doubles. It rounds to the even neighbour,
    // 9007199254740992, so the two accessors differ by one.
    const JSONValue beyondDouble = parseJSON("9007199254740993");
    EXPECT_EQ(beyondDouble.exactInt64(), 9007199254740993);
    EXPECT_EQ(beyondDouble.numberValue(), 9007199254740992.0);
    EXPECT_EQ(beyondDouble.intValue(), 9007199254740992);  // the double's view
    // Equality and hashing look at the double only.
    EXPECT_EQ(beyondDouble, JSONValue(9007199254740992.0));
    EXPECT_EQ(std::hash<JSONValue>{}(beyondDouble), std::hash<JSONValue>{}(JSONValue(9007199254740992.0)));

    // 2^64 - 1 fits only the unsigned accessor, and the -2^63 below only the signed one; each must
    // give nothing on the other side instead of wrapping round.
    const JSONValue maxUnsigned = parseJSON("18446744073709551615");
    EXPECT_EQ(maxUnsigned.exactUInt64(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(maxUnsigned.exactInt64(), std::nullopt);
    EXPECT_EQ(maxUnsigned.intValue(), std::nullopt);  // 2^64 as a double

    const JSONValue minSigned = parseJSON("-9223372036854775808");
    EXPECT_EQ(minSigned.exactInt64(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(minSigned.exactUInt64(), std::nullopt);

    // Numbers without an integer token fall back to an integral double.
    EXPECT_EQ(parseJSON("1e3").exactInt64(), 1000);
    EXPECT_EQ(parseJSON("2.5").exactInt64(), std::nullopt);
    // A value built from an integer keeps it exactly. Its double would be 2^64, which is out of
    // range for uint64, so the fallback could not give this answer.
    EXPECT_EQ(JSONValue(std::numeric_limits<std::uint64_t>::max()).exactUInt64(),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(JSONValue(std::uint64_t{7}).exactInt64(), 7);
}

TEST(JSONValue, Equality) {
    EXPECT_EQ(JSONValue(), JSONValue(nullptr));
    EXPECT_EQ(JSONValue(-0.0), JSONValue(0.0));
    EXPECT_EQ(JSONValue(1), JSONValue(1.0));
    // NaN makes a value unequal even to one built the same way, following the rule for doubles.
    EXPECT_NE(JSONValue(nan), JSONValue(nan));
    EXPECT_NE(JSONValue(1), JSONValue(true));
    EXPECT_NE(JSONValue(), JSONValue(false));
    EXPECT_NE(JSONValue("1"), JSONValue(1));
    // Position counts in arrays but not in objects; differing lengths or member counts make either
    // unequal.
    EXPECT_EQ(JSONValue::array({1, "a"}), JSONValue::array({1, "a"}));
    EXPECT_NE(JSONValue::array({1, "a"}), JSONValue::array({"a", 1}));
    EXPECT_NE(JSONValue::array({1}), JSONValue::array({1, 1}));
    EXPECT_EQ(JSONValue::object({{"a", 1}, {"b", 2}}), JSONValue::object({{"b", 2}, {"a", 1}}));
    EXPECT_NE(JSONValue::object({{"a", 1}}), JSONValue::object({{"a", 1}, {"b", 2}}));
    EXPECT_NE(JSONValue::object({{"a", 1}}), JSONValue::object({{"a", 2}}));
}

TEST(JSONValue, HashingIsOrderIndependentForObjectsAndConsistentWithEquality) {
    const std::hash<JSONValue> hash;
    const JSONValue ab = parseJSON(R"({"a":1,"b":[true,null,"x"]})");
    const JSONValue ba = parseJSON(R"({"b":[true,null,"x"],"a":1})");
    EXPECT_EQ(ab, ba);
    EXPECT_EQ(hash(ab), hash(ba));
    // The zeros have different bits but compare equal, so hashing the raw bits would break the
    // rule that equal values share a hash.
    EXPECT_EQ(hash(JSONValue(-0.0)), hash(JSONValue(0.0)));

    // Members are hashed as key-and-value pairs: swapping values between keys changes the hash.
    EXPECT_NE(hash(JSONValue::object({{"a", 1}, {"b", 2}})), hash(JSONValue::object({{"a", 2}, {"b", 1}})));
    // Arrays are hashed in order, and the case tag separates look-alike payloads.
    EXPECT_NE(hash(JSONValue::array({1, 2})), hash(JSONValue::array({2, 1})));
    EXPECT_NE(hash(JSONValue()), hash(JSONValue(false)));
    EXPECT_NE(hash(JSONValue(JSONValue::Array{})), hash(JSONValue(JSONValue::Object{})));

    // Five values leave three entries: the two objects merge, the two zeros merge, and "x" stands
    // alone.
    std::unordered_set<JSONValue> set{ab, ba, JSONValue(0.0), JSONValue(-0.0), JSONValue("x")};
    EXPECT_EQ(set.size(), 3u);
}

TEST(JSONValue, CopiesShareAndOutliveTheirSource) {
    JSONValue copy;
    {
        const auto original = JSONValue::object({{"list", JSONValue::array({1, 2, 3})}});
        copy = original;
        // This compares addresses, not contents: the copy points at the same members instead of
        // duplicating them.
        EXPECT_EQ(copy.objectValue(), original.objectValue());
    }
    // The original is gone by now, so the copy must keep the shared members alive by itself.
    EXPECT_EQ(copy["list"]->arrayValue()->at(2), JSONValue(3));
}

// Objects keep their members in one sorted vector; the map form is made on request, from any thread, and
// agrees with it.
TEST(JSONValue, ObjectsFromMembersInAnyOrder) {
    const auto object = JSONValue::objectFromMembers({{"b", 1}, {"a", 2}, {"c", 3}, {"a", 4}, {"b", 5}});
    const JSONValue::Members expected{{"a", 4}, {"b", 5}, {"c", 3}};
    EXPECT_EQ(*object.objectMembers(), expected);  // a repeated key keeps its last value
    EXPECT_EQ(object, JSONValue::object({{"c", 3}, {"a", 4}, {"b", 5}}));
    EXPECT_EQ(object.hash(), JSONValue::object({{"c", 3}, {"a", 4}, {"b", 5}}).hash());
    for (const auto& [key, value] : expected) EXPECT_EQ(*object.find(key), value) << key;
    EXPECT_EQ(object.find(""), nullptr);
    // "bb" sorts between "b" and "c", so a search of the sorted members lands on a neighbour and
    // must still compare the key before it answers.
    EXPECT_EQ(object.find("bb"), nullptr);
    EXPECT_EQ(JSONValue("a").objectMembers(), nullptr);
    EXPECT_TRUE(JSONValue::objectFromMembers({}).objectMembers()->empty());

    // Each thread writes its own slot, so the threads share nothing here but `object`.
    const JSONValue::Object* maps[4] = {};
    {
        std::vector<std::jthread> readers;
        // The lambda's reference reaches the array element itself, not the loop variable, so it
        // stays valid after the loop moves on.
        for (auto& map : maps) readers.emplace_back([&] { map = object.objectValue(); });
    }
    // Leaving the block above joined the threads, so the slots can be read. Equal addresses show
    // that every thread got one and the same map.
    for (const auto* map : maps) EXPECT_EQ(map, maps[0]);
    EXPECT_EQ(*maps[0], (JSONValue::Object{{"a", 4}, {"b", 5}, {"c", 3}}));
}

}  // namespace
}  // namespace tarnwell
