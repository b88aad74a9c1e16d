#include <gtest/gtest.h>

#include <string>

#include "TarnwellCore/JSON/JSONError.h"
#include "TarnwellCore/JSON/JSONReader.h"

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
    const std::string cases[] = {
        "",       "   \n",    "{",     "[1,]",           "nul", "1 2", R"({"a" 1})", R"({a:1})",
        "'text'", "\"\xFF\"", "1e999", "[1] // comment", "NaN",
    };
    for (const auto& text : cases) {
        try {
            parseJSON(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted) << text;
            EXPECT_TRUE(std::string(error.what()).starts_with("The data is not valid JSON: "))
                << error.what();
        }
    }
}

TEST(JSONReader, BoundsNesting) {
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(parseJSON(nested(maximumJSONDepth)));
    EXPECT_THROW(parseJSON(nested(maximumJSONDepth + 1)), DecodingError);
    EXPECT_THROW(parseJSON(std::string(100000, '[')), DecodingError);
}

}  // namespace
}  // namespace tarnwell
