/*
 * Compares the writer's output byte for byte across the four styles, then checks numbers, string
 * escaping, reuse of kept text and refusal of values JSON cannot express. Most tests write a value
 * and match it against literal text; several also read the text back, so the writer and
 * `parseJSON` must agree on what the text means. `sampleDocument` supplies the object shared by
 * the style and kept-text tests. The line form is checked against the plain form plus a newline.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "TarnwellCore/JSON/JSONError.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/JSON/JSONWriter.h"

namespace tarnwell {
namespace {

// Builds a new but equal value on each call, so tests can compare a changed copy with an untouched
// one. The keys are given out of order on purpose for the output: keys are written in byte order,
// which puts "Zeta" before the lower-case ones.
JSONValue sampleDocument() {
    return JSONValue::object({
        {"url", "https://example.com/a/b"},
        {"count", 5.0},
        {"items", JSONValue::array({1.5, nullptr, true})},
        {"empty", JSONValue(JSONValue::Object{})},
        {"Zeta", JSONValue(JSONValue::Array{})},
    });
}

TEST(JSONWriter, FourStylesByteForByte) {
    struct Case {
        JSONStyle style;
        std::string expected;
    };
    // The styles differ in two independent ways. `ipcLine` and `helperLine` are compact, `file`
    // and `toolResult` are indented; `ipcLine` and `file` escape the slash, the other two leave
    // it. Empty arrays and objects stay on one line even when indented.
    const Case cases[] = {
        {JSONStyle::ipcLine,
         R"({"Zeta":[],"count":5,"empty":{},"items":[1.5,null,true],"url":"https:\/\/example.com\/a\/b"})"},
        {JSONStyle::helperLine,
         R"({"Zeta":[],"count":5,"empty":{},"items":[1.5,null,true],"url":"https://example.com/a/b"})"},
        {JSONStyle::file,
         "{\n"
         "  \"Zeta\" : [],\n"
         "  \"count\" : 5,\n"
         "  \"empty\" : {},\n"
         "  \"items\" : [\n"
         "    1.5,\n"
         "    null,\n"
         "    true\n"
         "  ],\n"
         "  \"url\" : \"https:\\/\\/example.com\\/a\\/b\"\n"
         "}"},
        {JSONStyle::toolResult,
         "{\n"
         "  \"Zeta\" : [],\n"
         "  \"count\" : 5,\n"
         "  \"empty\" : {},\n"
         "  \"items\" : [\n"
         "    1.5,\n"
         "    null,\n"
         "    true\n"
         "  ],\n"
         "  \"url\" : \"https://example.com/a/b\"\n"
         "}"},
    };
    for (const auto& c : cases) {
        const std::string written = writeJSON(sampleDocument(), c.style);
        EXPECT_EQ(written, c.expected) << static_cast<int>(c.style);
        EXPECT_EQ(parseJSON(written), sampleDocument());
        EXPECT_EQ(writeJSONLine(sampleDocument(), c.style), c.expected + "\n") << static_cast<int>(c.style);
    }
    // Larger than the writer's first buffer, after a small document and before one again.
    const std::string longText(40000, 'x');
    EXPECT_EQ(writeJSONLine(JSONValue::array({longText}), JSONStyle::helperLine), "[\"" + longText + "\"]\n");
    // A short result after the long one shows that no text of the earlier document is left over.
    EXPECT_EQ(writeJSONLine(JSONValue::array({1}), JSONStyle::helperLine), "[1]\n");
}

// An object kept with its text in a compact style is written by copying that text, in that style only, at
// any depth; the text changes nothing else about the value.
TEST(JSONWriter, KeptTextIsSplicedInItsOwnStyle) {
    for (const JSONStyle style : {JSONStyle::ipcLine, JSONStyle::helperLine}) {
        const JSONValue kept = withEncodedText(sampleDocument(), style);
        ASSERT_NE(kept.encodedText(), nullptr);
        EXPECT_EQ(kept.encodedText()->text, writeJSON(sampleDocument(), style));
        EXPECT_EQ(kept, sampleDocument());
        EXPECT_EQ(kept.hash(), sampleDocument().hash());
        for (const JSONStyle other :
             {JSONStyle::ipcLine, JSONStyle::helperLine, JSONStyle::file, JSONStyle::toolResult}) {
            // The kept value appears twice and two levels down. In the indented styles, copying
            // its compact text would give the wrong layout, so the members must be written afresh
            // there.
            const JSONValue document = JSONValue::object({{"list", JSONValue::array({kept, kept})}});
            const JSONValue plain =
                JSONValue::object({{"list", JSONValue::array({sampleDocument(), sampleDocument()})}});
            EXPECT_EQ(writeJSON(document, other), writeJSON(plain, other)) << static_cast<int>(other);
        }
        // The writer copies the kept text rather than encoding the members again.
        const JSONValue marked =
            sampleDocument().withEncodedText({static_cast<int>(style), R"({"kept":true})"});
        EXPECT_EQ(writeJSON(JSONValue::array({marked}), style), R"([{"kept":true}])");
        const JSONStyle otherCompact =
            style == JSONStyle::ipcLine ? JSONStyle::helperLine : JSONStyle::ipcLine;
        EXPECT_EQ(writeJSON(marked, otherCompact), writeJSON(sampleDocument(), otherCompact));
    }
    // Pretty styles and values other than objects keep no text.
    EXPECT_EQ(withEncodedText(sampleDocument(), JSONStyle::file).encodedText(), nullptr);
    EXPECT_EQ(withEncodedText(JSONValue::array({1}), JSONStyle::ipcLine).encodedText(), nullptr);
}

TEST(JSONWriter, Numbers) {
    const double twoTo53 = std::ldexp(1.0, 53);
    struct Case {
        JSONValue value;
        std::string expected;
    };
    // Integral doubles lose their fraction point, and negative zero loses its sign. 2^53 + 1 has
    // no double of its own, so its digits can only come from the exact integer the reader kept.
    const Case cases[] = {
        {5.0, "5"},
        {-3.0, "-3"},
        {-0.0, "0"},
        {0.1, "0.1"},
        {736250400.123, "736250400.123"},
        {-63114076800.0, "-63114076800"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e-7, "1e-07"},
        {twoTo53 - 1, "9007199254740991"},
        {twoTo53, "9007199254740992"},
        {1e300, "1e+300"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {parseJSON("9007199254740993"), "9007199254740993"},
        {parseJSON("12345678901234567890"), "12345678901234567890"},
    };
    for (const auto& c : cases) {
        const std::string written = writeJSON(c.value, JSONStyle::ipcLine);
        EXPECT_EQ(written, c.expected);
        // Shortest round-trip form: reading it back gives the same double.
        EXPECT_EQ(parseJSON(written).numberValue(), c.value.numberValue()) << written;
    }
}

TEST(JSONWriter, Strings) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s", R"("q\"b\\s")"},
        {"\n\t\r\b\f", R"("\n\t\r\b\f")"},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {std::string("nul\0!", 5), R"("nul\u0000!")"},
        {"caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D \xF0\x9F\x98\x80",
         "\"caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D \xF0\x9F\x98\x80\""},
        // Invalid UTF-8 (a stray byte, a cut sequence, an overlong form, a surrogate) becomes U+FFFD.
        {"a\xFF"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"\xE2\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    // Replacement goes byte by byte in these cases: the cut sequence E2 80 gives two U+FFFD and
    // the surrogate ED A0 80 gives three.
    for (const auto& c : cases) {
        const std::string written = writeJSON(JSONValue(c.text), JSONStyle::helperLine);
        EXPECT_EQ(written, c.expected);
        // The reader refuses invalid UTF-8, so this also shows that none of it passed through the
        // writer.
        EXPECT_NO_THROW(parseJSON(written)) << written;
    }
    // Keys are escaped like values.
    EXPECT_EQ(writeJSON(JSONValue::object({{"a/b\n", 1}}), JSONStyle::ipcLine), R"({"a\/b\n":1})");
}

TEST(JSONWriter, RefusesNonFiniteNumbers) {
    for (const double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()}) {
        for (const auto style :
             {JSONStyle::file, JSONStyle::ipcLine, JSONStyle::helperLine, JSONStyle::toolResult}) {
            // The bad number sits in the last member, after "a" in key order, so the refusal must
            // also work once the writer has valid members behind it.
            EXPECT_THROW(writeJSON(JSONValue::object({{"a", 1}, {"z", JSONValue::array({bad})}}), style),
                         EncodingError);
            EXPECT_THROW(writeJSONLine(JSONValue::array({bad}), style), EncodingError);
        }
    }
    // Nothing of a refused document reaches the next one.
    EXPECT_EQ(writeJSONLine(JSONValue::object({{"a", 1}}), JSONStyle::helperLine), "{\"a\":1}\n");
}

}  // namespace
}  // namespace tarnwell
