/*
 * Holds the parts of JSON conversion that need no template: doubles and dates in both directions,
 * Booleans and strings on the way in, and the errors the header's templates share. The header's
 * fromJSON picks a decoder here by type. A mismatch leaves as a DecodingError without a path,
 * which the enclosing decoders add as it passes through them. Dates have two forms, so both
 * directions must use the same DateStyle.
 */
#include "TarnwellCore/JSON/Coding.h"

#include <charconv>
#include <cmath>

#include "TarnwellCore/JSON/ISO8601.h"

namespace tarnwell {

namespace {

std::string describe(const JSONValue& value) {
    switch (value.kind()) {
        case JSONValue::Kind::null:
            return "null";
        case JSONValue::Kind::boolean:
            return "a Boolean";
        case JSONValue::Kind::number:
            return "a number";
        case JSONValue::Kind::string:
            return "a string";
        case JSONValue::Kind::array:
            return "an array";
        case JSONValue::Kind::object:
            return "an object";
    }
    return "a value";
}

// to_chars writes no terminator, so result.ptr marks the end of the text. NaN and infinity get a
// text too, which the encoding error relies on.
std::string numberText(double number) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
}

}  // namespace

JSONValue toJSON(double value, DateStyle) {
    if (!std::isfinite(value)) {
        throw EncodingError("The number " + numberText(value) + " cannot be written as JSON");
    }
    return JSONValue(value);
}

JSONValue toJSON(Date value, DateStyle style) {
    if (style == DateStyle::iso8601) return JSONValue(iso8601String(value));
    // Going through the double overload makes a non-finite date throw EncodingError in this style,
    // while the ISO-8601 style writes a text such as "NaN".
    return toJSON(value.secondsSinceReferenceDate, style);
}

namespace coding {

void throwTypeMismatch(std::string_view expected, const JSONValue& found) {
    throw DecodingError(DecodingError::Kind::typeMismatch,
                        "Expected " + std::string(expected) + " but found " + describe(found));
}

// The value must already be known to be a number, since the optional is dereferenced unchecked;
// decodeInteger tests the kind first.
void throwNumberOutOfRange(const JSONValue& found) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, "The number " + numberText(*found.numberValue()) +
                                                                " does not fit the expected integer");
}

void throwUnknownName(std::string_view text) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, "Unknown value \"" + std::string(text) + "\"");
}

Date decodeDate(const JSONValue& value, DateStyle style) {
    if (style == DateStyle::secondsSince2001) return Date{decodeDouble(value)};
    const auto* text = value.stringValue();
    if (text == nullptr) throwTypeMismatch("a string", value);
    const auto date = parseISO8601Date(*text);
    // A string of the wrong form is dataCorrupted rather than typeMismatch, because its JSON type
    // was right.
    if (!date) {
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            "Expected an ISO-8601 date, found \"" + *text + "\"");
    }
    return *date;
}

double decodeDouble(const JSONValue& value) {
    const auto number = value.numberValue();
    if (!number) throwTypeMismatch("a number", value);
    return *number;
}

bool decodeBool(const JSONValue& value) {
    const auto flag = value.boolValue();
    if (!flag) throwTypeMismatch("a Boolean", value);
    return *flag;
}

std::string decodeString(const JSONValue& value) {
    const auto* text = value.stringValue();
    if (text == nullptr) throwTypeMismatch("a string", value);
    return *text;
}

}  // namespace coding

JSONObjectReader::JSONObjectReader(const JSONValue& value, DateStyle style)
    : members_(value.objectMembers()), style_(style) {
    // Past this check members_ is never null, which member() relies on. Only a pointer is kept, so
    // the value must outlive the reader.
    if (members_ == nullptr) coding::throwTypeMismatch("an object", value);
}

const JSONValue* JSONObjectReader::member(std::string_view key) const {
    return JSONValue::findMember(*members_, key);
}

}  // namespace tarnwell
