/*
 * Drives the JSON reader through `parseJSON`, `detail::parseJSONThoroughly` and
 * `parseJSONStreaming`. Simple tables pair a text with the value it must give, or expect a
 * `DecodingError`; later tests give the same text to `parseJSON` and the thorough reader and
 * compare the outcomes. Since == on values sees only the double of a number, tests that care about
 * exact integers compare written text or ask the integer accessors. The streaming test collects
 * elements through a callback and checks the returned remainder against a parse of the text it
 * should equal.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/JSON/JSONError.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/JSON/JSONWriter.h"

namespace tarnwell {
namespace {

TEST(JSONReader, ReadsEveryCase) {
    struct Case {
        std::string text;
        JSONValue expected;
    };
    const Case cases[] = {
        {"null", JSONValue()},
        {" true ", JSONValue(true)},
        {"false", JSONValue(false)},
        {"-12", JSONValue(-12)},
        {"1.25e2", JSONValue(125.0)},
        {"-0", JSONValue(0)},
        {R"("a\"b\\c\n\u00e9\ud83d\ude00")", JSONValue("a\"b\\c\n\xC3\xA9\xF0\x9F\x98\x80")},
        {R"("https:\/\/example.com/a")", JSONValue("https://example.com/a")},
        {"[]", JSONValue(JSONValue::Array{})},
        {"{}", JSONValue(JSONValue::Object{})},
        {R"([1,[2,{"k":null}]])",
         JSONValue::array({1, JSONValue::array({2, JSONValue::object({{"k", nullptr}})})})},
        {R"({"a":1,"a":2})", JSONValue::object({{"a", 2}})},  // a repeated key keeps its last value
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseJSON(c.text), c.expected) << c.text;
    }
}

TEST(JSONReader, RejectsMalformedText) {
    // "1e999" follows the JSON grammar but is too large for a double; it must fail with the same
    // kind of error as broken syntax.
    const std::string cases[] = {
        "",       "   \n",    "{",     "[1,]",           "nul", "1 2", R"({"a" 1})", R"({a:1})",
        "'text'", "\"\xFF\"", "1e999", "[1] // comment", "NaN",
    };
    for (const auto& text : cases) {
        try {
            parseJSON(text);
            // This failure is not fatal, so the remaining texts still run. Only `DecodingError` is
            // caught below; an exception of another type leaves the loop and fails the test.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted) << text;
            EXPECT_TRUE(std::string(error.what()).starts_with("The data is not valid JSON: "))
                << error.what();
        }
    }
}

TEST(JSONReader, BoundsNesting) {
    // nested(2) gives "[[]]", which is well formed at every depth, so the depth alone decides
    // whether the text is accepted.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(parseJSON(nested(maximumJSONDepth)));
    EXPECT_THROW(parseJSON(nested(maximumJSONDepth + 1)), DecodingError);
    // Without closing brackets this text is malformed at any depth. What matters is that it ends
    // in an exception, where a recursive reader with no bound could run out of stack.
    EXPECT_THROW(parseJSON(std::string(100000, '[')), DecodingError);
}

// The quick reader answers for most text and hands the rest to the thorough one; either way the outcome is
// what the thorough reader alone gives: the same value with the same exact integers, or the same failure.
TEST(JSONReader, QuickReadingMatchesTheThoroughReader) {
    // The text with a NUL byte passes its length of 3, because a string built from the bare
    // literal would stop at the NUL and hold only "[".
    const std::string cases[] = {
        "\xEF\xBB\xBF{\"a\":1}", "\xEF\xBB{}", "\xEF\xBB\xBF",
        "0", "-0", "-0.0", "007", "-", "1.", ".5", "1e", "1e+", "2E-3", "1.5e+300",
        "9223372036854775807", "9223372036854775808", "18446744073709551615", "18446744073709551616",
        "-9223372036854775808", "-9223372036854775809", "123456789012345678901234567890",
        "1e-400", "4.9e-324", "1e309", "-1e309", "0.1", "3.141592653589793238462643383279",
        R"("\u0000")", R"("\ud83d")", R"("\ude00")", R"("\ud83d\u0041")", R"("\ud83dx")", R"("\uD83D\uDE00")",
        R"("\x")", R"("\u12")", R"("\u12G4")", "\"a\tb\"", "\"a\x01b\"", "\"\x7F\"",
        "\"\xC3\xA9\"", "\"\xC0\x80\"", "\"\xE0\x80\x80\"", "\"\xED\xA0\x80\"", "\"\xEF\xBF\xBF\"",
        "\"\xF0\x90\x80\x80\"", "\"\xF4\x8F\xBF\xBF\"", "\"\xF4\x90\x80\x80\"", "\"\xE2\x82\"",
        "[1,2", "[1,,2]", "{\"a\":1,}", "{\"a\"}", "{1:2}", " \t\r\n[ ] ", "[]x", "truex", "tru",
        R"({"b":[true,false,null],"a":{"c":"d"},"a":[]})", std::string("[\0]", 3), "\f1",
        std::string(512, '[') + std::string(512, ']'), std::string(513, '[') + std::string(513, ']'),
        std::string(513, '[') + "x",
    };
    for (const auto& text : cases) {
        std::string expected;
        try {
            // Written text shows what == would hide: 9223372036854775807 and 9223372036854775808
            // both read as the double 2^63, yet they are written with different digits. JSON text
            // cannot begin with "error: ", so a value is not mistaken for a failure.
            expected = writeJSON(detail::parseJSONThoroughly(text), JSONStyle::ipcLine);
        } catch (const DecodingError& error) {
            expected = std::string("error: ") + error.what();
        }
        std::string actual;
        try {
            actual = writeJSON(parseJSON(text), JSONStyle::ipcLine);
        } catch (const DecodingError& error) {
            actual = std::string("error: ") + error.what();
        }
        EXPECT_EQ(actual, expected) << text;
    }
}

// A number has an integer value only when its text stands for an integer, whatever double it reads as: a
// fraction too small for a double ("1e-400" reads as 0, "1.0000000000000000001" as 1) has none, while
// integer text in any notation keeps one. Both readers agree, and the double is the same either way.
TEST(JSONReader, OnlyIntegerTextGivesAnIntegerValue) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> integer;
    };
    // The exponent moves the decimal point before the text is judged: "2.5e1" is 25 and "100e-2"
    // is 1, but "123e-1" is 12.3 and has no integer. A zero stays an integer under any exponent,
    // as in "0e-400".
    const Case cases[] = {
        {"25", 25},
        {"2.5e1", 25},
        {"1E2", 100},
        {"100e-2", 1},
        {"-1.50e1", -15},
        {"1.0e+3", 1000},
        {"-0", 0},
        {"0.0", 0},
        {"0e-400", 0},
        {"-0.000e5", 0},
        {"2.5", std::nullopt},
        {"1e-400", std::nullopt},
        {"-1e-400", std::nullopt},
        {"25.01E-400", std::nullopt},
        {"1.0000000000000000001", std::nullopt},
        {"123e-1", std::nullopt},
        {"9007199254740993.5", std::nullopt},  // reads as the integral double 2^53 + 2
        {"4.9e-324", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each number is read both as the whole document and as an array element, so the end of
        // the text and a closing bracket are both tried as what follows the last digit.
        for (const auto& text : {c.text, "[" + c.text + "]"}) {
            for (const bool thorough : {false, true}) {
                SCOPED_TRACE(text + (thorough ? " (thorough)" : " (quick)"));
                const JSONValue document = thorough ? detail::parseJSONThoroughly(text) : parseJSON(text);
                // Both branches name an existing value, so this refers into `document` and makes
                // no copy; `document` has to outlive it.
                const JSONValue& number =
                    document.kind() == JSONValue::Kind::array ? document.arrayValue()->front() : document;
                ASSERT_EQ(number.kind(), JSONValue::Kind::number);
                EXPECT_EQ(number.intValue(), c.integer);
                EXPECT_EQ(number.exactInt64(), c.integer);
                // Negative integers have no unsigned form: for "-1.50e1" the signed accessor gives
                // -15 and this one gives nothing.
                EXPECT_EQ(number.exactUInt64(), c.integer && *c.integer >= 0
                                                    ? std::optional<std::uint64_t>(*c.integer)
                                                    : std::nullopt);
                EXPECT_EQ(number.numberValue(), std::strtod(c.text.c_str(), nullptr));
            }
        }
    }
    // Equality still looks at the double alone.
    EXPECT_EQ(parseJSON("1e-400"), JSONValue(0));
}

TEST(JSONReader, StreamsTheElementsOfTheArrayOnThePath) {
    const std::vector<std::string_view> path{"data", "nodes"};
    std::vector<JSONValue> elements;
    // Returning true asks for the next element; the last check of this test returns false to
    // refuse one.
    const auto collect = [&](JSONValue&& element) {
        elements.push_back(std::move(element));
        return true;
    };

    const auto read = parseJSONStreaming(R"({"data":{"nodes":[1,{"x":[2]},null],"more":[3]},"nodes":[4]})", path,
                                         collect);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(elements, (std::vector<JSONValue>{1, JSONValue::object({{"x", JSONValue::array({2})}}), nullptr}));
    // The path is matched from the root, so the outer "nodes" and the sibling "more" stay in the
    // document. The streamed array stays too, but empty.
    EXPECT_EQ(*read, parseJSON(R"({"data":{"nodes":[],"more":[3]},"nodes":[4]})"));

    // No array there: the document reads whole and nothing is streamed.
    elements.clear();
    // An optional equals a plain value only when it holds one, so these comparisons also prove
    // that the read succeeded.
    EXPECT_EQ(parseJSONStreaming(R"({"data":{"nodes":{"a":1}}})", path, collect),
              parseJSON(R"({"data":{"nodes":{"a":1}}})"));
    EXPECT_EQ(parseJSONStreaming(R"({"data":null})", path, collect), parseJSON(R"({"data":null})"));
    EXPECT_TRUE(elements.empty());

    // Cases the caller must read as a whole: the last of repeated members wins, bad text, a refused element.
    for (const std::string_view text : {R"({"data":{"nodes":[1]},"data":null})", R"({"data":{"nodes":[1],"nodes":[2]}})",
                                        R"({"data":{"nodes":[1]}} x)", R"({"data":{"nodes":[1,]}})"}) {
        EXPECT_FALSE(parseJSONStreaming(text, path, collect).has_value()) << text;
    }
    EXPECT_FALSE(parseJSONStreaming(R"({"data":{"nodes":[1,2]}})", path, [](JSONValue&&) { return false; }));
}

}  // namespace
}  // namespace tarnwell
