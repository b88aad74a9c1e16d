/*
 * Checks the translation between message envelopes and single lines of JSON in both directions.
 * Decoding is tested with tables of accepted and rejected lines. Encoding can build one string or
 * a spliced line, whose pieces may point at text that records already keep, and a push also has a
 * direct function. These ways must agree byte for byte, so the tests compare them with each other
 * and with the envelope written as one plain JSON value. Encoded lines end in a newline, which is
 * removed before they are decoded again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "TarnwellCore/IPC/IPCMessages.h"
#include "TarnwellCore/IPCServer/IPCConnectionID.h"
#include "TarnwellCore/JSON/JSONError.h"
#include "TarnwellCore/JSON/JSONWriter.h"

namespace tarnwell {
namespace {

TEST(IPCMessages, DecodesTheFormsOfTheTable) {
    struct Case {
        std::string line;
        IPCEnvelope expected;
    };
    // Missing and null params both decode to null, but a response keeps the difference for its
    // result: null is a value, a missing one is nullopt. A null error counts as no error. The id
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so ids must not pass through
    // floating point.
    std::vector<Case> cases = {
        {R"({"request":{"id":3,"method":"list"}})", {IPCRequest{3, "list", JSONValue()}}},
        {R"({"request":{"id":3,"method":"list","params":null},"other":1})",
         {IPCRequest{3, "list", JSONValue()}}},
        {R"({"request":{"id":9007199254740993,"method":"m","params":{"a":[1]}}})",
         {IPCRequest{9007199254740993, "m", JSONValue::object({{"a", JSONValue::array({1})}})}}},
        {R"({"response":{"id":4,"result":null}})", {IPCResponse{4, JSONValue(), std::nullopt}}},
        {R"({"response":{"id":4}})", {IPCResponse{4, std::nullopt, std::nullopt}}},
        {R"({"response":{"id":4,"error":null}})", {IPCResponse{4, std::nullopt, std::nullopt}}},
        {R"({"response":{"id":4,"error":{"code":-32601,"message":"Unknown"}}})",
         {IPCResponse{4, std::nullopt, IPCError(-32601, "Unknown")}}},
        {R"({"push":{"topic":"event","payload":null}})", {IPCPush{"event", JSONValue()}}},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(IPCEnvelope::decodeLine(testCase.line), testCase.expected) << testCase.line;
    }
    auto request = std::get<IPCRequest>(IPCEnvelope::decodeLine(cases[1].line).message);
    EXPECT_EQ(request.id, 3);
}

TEST(IPCMessages, RejectsMalformedLines) {
    struct Case {
        std::string line;
        std::string expectedText;  // empty: any decoding error
    };
    // The first two cases fix the exact sentence, including the list of members found. A push
    // without a payload is refused, although a payload of null is accepted. The id 2.5 is refused,
    // not rounded.
    std::vector<Case> cases = {
        {R"({"request":{"id":1,"method":"m"},"push":{"topic":"t","payload":1}})",
         R"(Expected exactly one of request, response, push; found ["request", "push"])"},
        {"{}", "Expected exactly one of request, response, push; found []"},
        {R"({"request":null})", ""},
        {R"({"request":{"id":2.5,"method":"m"}})", ""},
        {R"({"request":{"id":1}})", ""},
        {R"({"push":{"topic":"event"}})", ""},
        {R"({"response":{"id":1,"error":{"code":1}}})", ""},
        {"[1]", ""},
        {"not json", ""},
        {"", ""},
    };
    for (const auto& testCase : cases) {
        // Only DecodingError is caught, so an exception of another type fails the test.
        try {
            IPCEnvelope::decodeLine(testCase.line);
            ADD_FAILURE() << "decoded " << testCase.line;
        } catch (const DecodingError& error) {
            if (!testCase.expectedText.empty()) {
                EXPECT_EQ(error.what(), testCase.expectedText);
            }
        }
    }
}

TEST(IPCMessages, EncodesOneCompactLineWithSlashesEscaped) {
    IPCEnvelope request{IPCRequest{7, "watch", JSONValue()}};
    EXPECT_EQ(request.encodeLine(), "{\"request\":{\"id\":7,\"method\":\"watch\",\"params\":null}}\n");

    IPCEnvelope push{IPCPush{"event", JSONValue::object({{"url", "https://x/y\nz"}})}};
    std::string line = push.encodeLine();
    // Members come out in key order, so payload stands before topic although the topic is given
    // first.
    EXPECT_EQ(line, "{\"push\":{\"payload\":{\"url\":\"https:\\/\\/x\\/y\\nz\"},\"topic\":\"event\"}}\n");
    // The newline inside the url is written as an escape, so the only raw one ends the line. A
    // reader that splits at newlines depends on this.
    EXPECT_EQ(line.find('\n'), line.size() - 1);

    IPCEnvelope response{IPCResponse{2, JSONValue(), std::nullopt}};
    EXPECT_EQ(response.encodeLine(), "{\"response\":{\"id\":2,\"result\":null}}\n");
    IPCEnvelope failure{IPCResponse{2, std::nullopt, IPCError(1, "no")}};
    EXPECT_EQ(failure.encodeLine(), "{\"response\":{\"error\":{\"code\":1,\"message\":\"no\"},\"id\":2}}\n");

    for (const auto& envelope : {request, push, response, failure}) {
        std::string encoded = envelope.encodeLine();
        encoded.pop_back();
        // The response with a null result must come back as null and not as a missing result.
        EXPECT_EQ(IPCEnvelope::decodeLine(encoded), envelope);
    }
}

// The line is written around its members; it must be byte for byte the envelope written as one value.
TEST(IPCMessages, EncodesTheSameBytesAsTheWholeEnvelopeValue) {
    // Values that two writers could easily treat differently: a negative zero, a 61-bit integer, a
    // non-ASCII letter, a slash, a quote, a control character, an empty key, and keys given out of
    // order.
    const JSONValue nested = JSONValue::object(
        {{"b", JSONValue::array({1.5, -0.0, std::int64_t{1} << 60, "é/\"\u0001", JSONValue()})},
         {"a", JSONValue::object({{"z", true}, {"", false}})}});
    // The fourth case has both a result and an error, and both are expected in the line.
    const std::vector<std::pair<IPCEnvelope, JSONValue>> cases = {
        {IPCEnvelope{IPCRequest{-3, "m/\"é", nested}},
         JSONValue::object(
             {{"request", JSONValue::object({{"id", -3}, {"method", "m/\"é"}, {"params", nested}})}})},
        {IPCEnvelope{IPCResponse{9, nested, std::nullopt}},
         JSONValue::object({{"response", JSONValue::object({{"id", 9}, {"result", nested}})}})},
        {IPCEnvelope{IPCResponse{9, std::nullopt, std::nullopt}},
         JSONValue::object({{"response", JSONValue::object({{"id", 9}})}})},
        {IPCEnvelope{IPCResponse{9, nested, IPCError(-32603, "x/y")}},
         JSONValue::object(
             {{"response",
               JSONValue::object({{"id", 9},
                                  {"result", nested},
                                  {"error", JSONValue::object({{"code", -32603}, {"message", "x/y"}})}})}})},
        {IPCEnvelope{IPCPush{"t/\n", nested}},
         JSONValue::object({{"push", JSONValue::object({{"topic", "t/\n"}, {"payload", nested}})}})},
    };
    for (const auto& [envelope, whole] : cases) {
        EXPECT_EQ(envelope.encodeLine(), writeJSON(whole, JSONStyle::ipcLine) + "\n");
        EXPECT_EQ(envelope.encodeSplicedLine().flattened(), envelope.encodeLine());
    }
    // The push has to remain the last case, because back() picks it as the line to compare with.
    EXPECT_EQ(encodePushLine("t/\n", nested), cases.back().first.encodeLine());
}

// An answer of stored records goes out from the texts they keep in the line's style, copied nowhere, and is
// byte for byte the line written whole.
TEST(IPCMessages, ASplicedLineRefersToTheTextsRecordsKeep) {
    // Holds the records for the checks below, which look for the addresses of their texts in the
    // line.
    std::vector<JSONValue> kept;
    JSONValue::Array records;
    for (int index = 0; index < 3; ++index) {
        kept.push_back(withEncodedText(
            JSONValue::object(
                {{"id", "w/" + std::to_string(index)}, {"n", index}, {"x", JSONValue::array({})}}),
            JSONStyle::ipcLine));
        records.push_back(kept.back());
    }
    // Text kept in another style is not the line's: it is written.
    records.push_back(withEncodedText(JSONValue::object({{"url", "a/b"}}), JSONStyle::helperLine));
    const JSONValue result =
        JSONValue::object({{"watches", JSONValue(records)},
                           {"empty", JSONValue::object({})},
                           {"deep", JSONValue::array({JSONValue::object({{"k", kept[1]}})})},
                           {"n", 1.5}});
    const std::vector<IPCEnvelope> envelopes = {
        IPCEnvelope{IPCResponse{4, result, std::nullopt}},
        IPCEnvelope{IPCRequest{5, "set/notes", result}},
        IPCEnvelope{IPCPush{"event", kept[0]}},
        IPCEnvelope{IPCResponse{6, std::nullopt, IPCError(1, "a/b")}},
    };
    for (const auto& envelope : envelopes) {
        EXPECT_EQ(envelope.encodeSplicedLine().flattened(), envelope.encodeLine());
    }

    const SplicedLine line = envelopes[0].encodeSplicedLine();
    // Starts with kept[1] because that record occurs twice in the result, in "watches" and in
    // "deep"; the loop then adds each record once. A text such as {"id":"w\/0","n":0,"x":[]} has
    // 26 bytes, so the four occurrences make 104. The record kept in the other style adds nothing.
    std::size_t keptBytes = kept[1].encodedText()->text.size();
    for (const auto& record : kept) keptBytes += record.encodedText()->text.size();
    EXPECT_EQ(line.splicedBytes(), keptBytes);
    EXPECT_EQ(line.size(), envelopes[0].encodeLine().size());
    std::vector<const char*> referred;
    // A piece without an external pointer is not a reference to a record's text, so it is left
    // out.
    for (const auto& piece : line.pieces()) {
        if (piece.external != nullptr) referred.push_back(piece.external);
    }
    // Compares addresses, not contents: an equal copy of the text would not be found.
    for (const auto& record : kept) {
        EXPECT_NE(std::find(referred.begin(), referred.end(), record.encodedText()->text.data()),
                  referred.end());
    }
    // An error response carries no record with kept text, so nothing is spliced.
    EXPECT_EQ(envelopes[3].encodeSplicedLine().splicedBytes(), 0u);
}

TEST(IPCMessages, ANonFiniteNumberCannotBeEncoded) {
    // JSON has no form for infinity, so both encoders must throw instead of sending a line the
    // other side cannot parse.
    IPCEnvelope response{IPCResponse{1, JSONValue(std::numeric_limits<double>::infinity()), std::nullopt}};
    EXPECT_THROW(response.encodeLine(), EncodingError);
    EXPECT_THROW(response.encodeSplicedLine(), EncodingError);
}

TEST(IPCMessages, Descriptions) {
    IPCError error(-1, "boom");
    EXPECT_STREQ(error.what(), "boom");
    // what() gives the bare message, while description() adds the code.
    EXPECT_EQ(error.description(), "IPCError(-1): boom");
    EXPECT_EQ(IPCConnectionID{7}.description(), "connection-7");
}

}  // namespace
}  // namespace tarnwell
