/*
 * Encodes a JSON value as text by walking it recursively and appending to one string. Both public
 * write functions go through a buffer kept for each thread and return a copy of its contents. An
 * object that carries text in the requested style is copied instead of walked, and
 * withEncodedText() makes such objects by running the same writer beforehand. A number that is not
 * finite stops the walk with an exception, which leaves a partial buffer that the next call
 * clears.
 */
#include "TarnwellCore/JSON/JSONWriter.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "TarnwellCore/JSON/JSONError.h"

namespace tarnwell {

namespace {

// Doubles represent every integer below this magnitude exactly, and all of those fit in int64.
constexpr double twoTo53 = 9007199254740992.0;
// U+FFFD in UTF-8.
constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 when it is not well-formed
// (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t validSequenceLength(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // Reads the first byte unchecked, so `bytes` must not be empty.
    const unsigned char lead = byte(0);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF are continuation bytes, so
    // none of them may lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The second byte alone reveals the remaining bad forms. After 0xE0 a low value is
        // overlong, and after 0xED a high one is a surrogate: ED A0 80 would be U+D800, and A0 is
        // above the limit of 9F. The four-byte leads below are narrowed likewise, against overlong
        // forms and code points past U+10FFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Has to come before the later bytes are read, as a sequence may be cut off by the end of the
    // text.
    if (bytes.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

// Characters that can be copied unchanged in every style. "/" is left out because its form depends
// on the style, which writeString() settles.
bool isPlain(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '/';
}

// Appends to a string it does not own or clear; that string must outlive the writer. One instance
// serves one style.
class Writer {
  public:
    Writer(JSONStyle style, std::string& out)
        : pretty_(style == JSONStyle::file || style == JSONStyle::toolResult),
          escapeSlashes_(style == JSONStyle::file || style == JSONStyle::ipcLine),
          style_(static_cast<int>(style)),
          out_(out) {}

    // The depth is the nesting level of `value` and affects only the indentation of the pretty
    // styles.
    void write(const JSONValue& value, int depth) {
        switch (value.kind()) {
            case JSONValue::Kind::null:
                out_ += "null";
                return;
            case JSONValue::Kind::boolean:
                out_ += *value.boolValue() ? "true" : "false";
                return;
            case JSONValue::Kind::number:
                writeNumber(value);
                return;
            case JSONValue::Kind::string:
                writeString(*value.stringValue());
                return;
            case JSONValue::Kind::array:
                writeArray(*value.arrayValue(), depth);
                return;
            case JSONValue::Kind::object:
                // Compact text does not depend on the depth, so text kept in this style is what encoding
                // would give here.
                if (const auto* encoded = value.encodedText();
                    encoded != nullptr && encoded->style == style_) {
                    // This also applies to nested objects, so a list of prepared elements is
                    // encoded anew only around them.
                    out_ += encoded->text;
                    return;
                }
                writeObject(*value.objectMembers(), depth);
                return;
        }
    }

  private:
    void writeNumber(const JSONValue& value) {
        // Ample for any result: an int64 or uint64 takes at most 20 characters and a shortest
        // double 24, so the conversions cannot run out of room.
        char buffer[64];
        std::to_chars_result result;
        // The exact integer goes first because the double may have lost digits: 9007199254740993
        // would otherwise end in 2.
        if (const auto exact = value.exactInteger()) {
            result = exact->isUnsigned ? std::to_chars(buffer, buffer + sizeof buffer, exact->bits)
                                       : std::to_chars(buffer, buffer + sizeof buffer,
                                                       static_cast<std::int64_t>(exact->bits));
        } else {
            const double number = *value.numberValue();
            if (!std::isfinite(number)) {
                throw EncodingError("The number " + std::string(std::isnan(number) ? "NaN" : "infinity") +
                                    " cannot be written as JSON");
            }
            // 5.0 is written as 5. A larger integral double such as 1e300 takes the other branch
            // and keeps its exponent; casting it to int64 would be undefined. Negative zero passes
            // this test and is written as 0.
            if (std::trunc(number) == number && std::fabs(number) < twoTo53) {
                result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(number));
            } else {
                result = std::to_chars(buffer, buffer + sizeof buffer, number);
            }
        }
        out_.append(buffer, result.ptr);
    }

    void writeString(std::string_view text) {
        static constexpr char hex[] = "0123456789abcdef";
        out_ += '"';
        std::size_t i = 0;
        while (i < text.size()) {
            // Copy the run of characters that need no attention in one go.
            const std::size_t runStart = i;
            while (i < text.size() && isPlain(static_cast<unsigned char>(text[i]))) ++i;
            out_.append(text.data() + runStart, i - runStart);
            if (i == text.size()) break;
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x80) {
                const std::size_t length = validSequenceLength(text.substr(i));
                if (length == 0) {
                    out_ += replacementCharacter;
                    // Only one byte is skipped, so that decoding can resume at the very next one.
                    // The bytes E2 82 followed by "A" give two replacement characters and then
                    // "A".
                    ++i;
                } else {
                    out_.append(text.substr(i, length));
                    i += length;
                }
                continue;
            }
            switch (c) {
                case '"':
                    out_ += "\\\"";
                    break;
                case '\\':
                    out_ += "\\\\";
                    break;
                case '/':
                    out_ += escapeSlashes_ ? "\\/" : "/";
                    break;
                case '\b':
                    out_ += "\\b";
                    break;
                case '\f':
                    out_ += "\\f";
                    break;
                case '\n':
                    out_ += "\\n";
                    break;
                case '\r':
                    out_ += "\\r";
                    break;
                case '\t':
                    out_ += "\\t";
                    break;
                default:
                    if (c < 0x20) {
                        // Control characters without a short escape take four hex digits, the
                        // first two always zero: 0x1F ends in 1f.
                        out_ += "\\u00";
                        out_ += hex[c >> 4];
                        out_ += hex[c & 0xF];
                    } else {
                        out_ += static_cast<char>(c);
                    }
            }
            ++i;
        }
        out_ += '"';
    }

    void writeArray(const JSONValue::Array& elements, int depth) {
        // Returning early keeps an empty array as [] in the pretty styles too, with no line break
        // inside.
        if (elements.empty()) {
            out_ += "[]";
            return;
        }
        out_ += '[';
        bool first = true;
        for (const auto& element : elements) {
            if (!first) out_ += ',';
            first = false;
            // Does nothing in compact styles, so one loop serves both layouts. A pretty [1] at
            // depth 0 puts 1 on its own line, indented by two spaces, and the closing bracket back
            // at column 0.
            newline(depth + 1);
            write(element, depth + 1);
        }
        newline(depth);
        out_ += ']';
    }

    void writeObject(const JSONValue::Members& members, int depth) {
        if (members.empty()) {
            out_ += "{}";
            return;
        }
        out_ += '{';
        bool first = true;
        // The members are already in ascending key order, so the output order needs no sorting
        // here.
        for (const auto& [key, member] : members) {
            if (!first) out_ += ',';
            first = false;
            newline(depth + 1);
            writeString(key);
            // Pretty styles put a space on both sides of the colon.
            out_ += pretty_ ? " : " : ":";
            write(member, depth + 1);
        }
        newline(depth);
        out_ += '}';
    }

    void newline(int depth) {
        if (!pretty_) return;
        out_ += '\n';
        out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    }

    bool pretty_;
    bool escapeSlashes_;
    // Kept as an int to be compared with the style tag stored beside an object's text.
    int style_;
    std::string& out_;
};

}  // namespace

namespace {

// Writes `value` and then `terminator` into the calling thread's buffer and returns an exact copy. Growing a
// fresh string by doubling costs more than the writing itself on large documents (copies and newly faulted
// pages at every step), so each thread keeps one buffer between calls, and its first one already holds
// what most documents need.
std::string writeThroughBuffer(const JSONValue& value, JSONStyle style, std::string_view terminator) {
    constexpr std::size_t firstBuffer = 16u << 10;
    constexpr std::size_t largestKeptBuffer = 16u << 20;
    thread_local std::string buffer;
    // Clearing at the start rather than the end matters, because an exception may have left part
    // of a document behind. The capacity survives.
    buffer.clear();
    if (buffer.capacity() < firstBuffer) buffer.reserve(firstBuffer);
    Writer writer(style, buffer);
    writer.write(value, 0);
    buffer += terminator;
    // A copy, not a move: the result gets only the size it needs and the buffer keeps its memory
    // for the next call.
    std::string result(buffer);
    // After a document that grew the buffer past 16 MiB the memory is given back, so one huge text
    // does not stay with the thread.
    if (buffer.capacity() > largestKeptBuffer) std::string().swap(buffer);
    return result;
}

}  // namespace

std::string writeJSON(const JSONValue& value, JSONStyle style) {
    return writeThroughBuffer(value, style, {});
}

// The newline is added in the buffer, before the copy is made.
std::string writeJSONLine(const JSONValue& value, JSONStyle style) {
    return writeThroughBuffer(value, style, "\n");
}

JSONValue withEncodedText(const JSONValue& value, JSONStyle style) {
    // Pretty text contains indentation for the depth it was written at, so it could not be reused
    // at another depth.
    const bool compact = style == JSONStyle::ipcLine || style == JSONStyle::helperLine;
    if (!compact || value.kind() != JSONValue::Kind::object) return value;
    // Returns a new object and leaves `value` without the text.
    return value.withEncodedText({static_cast<int>(style), writeJSON(value, style)});
}

}  // namespace tarnwell
