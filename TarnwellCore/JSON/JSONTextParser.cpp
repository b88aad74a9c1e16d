/*
 * Reads JSON by recursive descent in one pass, with position_ as the cursor that all parse methods
 * share and, on success, leave just past what they read. A false from any of them ends the whole
 * parse without restoring the cursor, and parse then answers nothing. Along the way, depth counts
 * the containers around a value, and pathLevel counts the path keys matched so far or is
 * notOnPath. An array met with all keys matched sends its elements to the sink instead of into the
 * tree.
 */
#include "TarnwellCore/JSON/JSONTextParser.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

#include "TarnwellCore/JSON/JSONReader.h"

namespace tarnwell {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isContinuation(unsigned char c) {
    return c >= 0x80 && c <= 0xBF;
}

// The length of the well-formed UTF-8 sequence (RFC 3629) that starts a non-ASCII byte at `at`, or 0.
std::size_t sequenceLength(const unsigned char* at, std::size_t available) {
    const unsigned char lead = at[0];
    // Some leads narrow the range of the second byte: after E0 or F0 a lower one would spell a
    // character in more bytes than it needs. C0 and C1 are refused as leads for the same reason.
    unsigned char low = 0x80, high = 0xBF;
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no UTF-16 surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // Comes before any further byte is read, so a sequence cut off by the end of the text is not
    // read past.
    if (available < length) return 0;
    if (at[1] < low || at[1] > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!isContinuation(at[i])) return 0;
    }
    return length;
}

// Writes one code point as UTF-8; U+20AC takes the three-byte branch and gives E2 82 AC. It must
// be neither a surrogate nor past U+10FFFF, which parseEscape has ruled out.
void appendUTF8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

}  // namespace

std::optional<JSONValue> JSONTextParser::parse() {
    return parse({}, ElementSink());
}

std::optional<JSONValue> JSONTextParser::parse(std::span<const std::string_view> path, const ElementSink& sink) {
    // Path and sink are borrowed, not copied, so both must live until this call returns.
    path_ = path;
    sink_ = sink ? &sink : nullptr;
    position_ = 0;
    if (text_.starts_with("\xEF\xBB\xBF")) position_ = 3;
    skipWhitespace();
    JSONValue result;
    // With a sink the root starts at level 0, so an empty path streams a root array.
    if (!parseValue(result, 0, sink_ != nullptr ? 0 : notOnPath)) return std::nullopt;
    skipWhitespace();
    if (!atEnd()) return std::nullopt;
    return result;
}

void JSONTextParser::skipWhitespace() {
    while (position_ < text_.size()) {
        const char c = text_[position_];
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
        ++position_;
    }
}

bool JSONTextParser::parseValue(JSONValue& out, int depth, int pathLevel) {
    if (atEnd()) return false;
    switch (text_[position_]) {
        case '{':
            return parseObject(out, depth, pathLevel);
        case '[':
            return parseArray(out, depth, pathLevel);
        case '"': {
            ++position_;
            std::string text;
            if (!parseString(text)) return false;
            out = JSONValue(std::move(text));
            return true;
        }
        case 't':
            out = JSONValue(true);
            return parseLiteral("true");
        case 'f':
            out = JSONValue(false);
            return parseLiteral("false");
        case 'n':
            out = JSONValue();
            return parseLiteral("null");
        default:
            return parseNumber(out);
    }
}

// Matches the word alone: in "truex" the x stays unread, and the caller fails on finding neither a
// separator nor the end.
bool JSONTextParser::parseLiteral(std::string_view word) {
    if (text_.substr(position_, word.size()) != word) return false;
    position_ += word.size();
    return true;
}

// Gives the cleared vector for one depth, creating any missing levels up to it. The deque matters:
// a container keeps its reference while nested ones add deeper levels, and growth at a deque's end
// leaves references valid, where a vector would move its elements. Clearing keeps the capacity and
// drops what an abandoned parse left behind.
template <class T>
T& JSONTextParser::scratch(std::deque<T>& levels, int depth) {
    while (levels.size() <= static_cast<std::size_t>(depth)) levels.emplace_back();
    auto& level = levels[static_cast<std::size_t>(depth)];
    level.clear();
    return level;
}

namespace {

// A vector of exactly the collected elements: a value is kept long after it was read, capacity left over
// from growing would stay with it.
template <class T>
std::vector<T> exactCopy(std::vector<T>& collected) {
    // Elements are moved over, and collected keeps its capacity for the next container at that
    // depth.
    std::vector<T> exact;
    exact.reserve(collected.size());
    std::move(collected.begin(), collected.end(), std::back_inserter(exact));
    collected.clear();
    return exact;
}

}  // namespace

// Collects members until the closing brace and follows the path on the way. For the path data,
// search, nodes the root object has level 0; its "data" member is read at level 1, "search" inside
// that at 2 and "nodes" at 3, which equals the path's length and makes parseArray stream.
bool JSONTextParser::parseObject(JSONValue& out, int depth, int pathLevel) {
    if (depth >= maximumJSONDepth) return false;
    ++position_;
    skipWhitespace();
    if (!atEnd() && text_[position_] == '}') {
        ++position_;
        out = JSONValue::objectFromMembers({});
        return true;
    }
    // One object is being read at each depth at a time, so each depth reuses one vector to collect into.
    auto& members = scratch(memberLevels_, depth);
    const bool onPath = pathLevel != notOnPath && static_cast<std::size_t>(pathLevel) < path_.size();
    bool pathKeySeen = false;
    std::string key;
    for (;;) {
        if (atEnd() || text_[position_] != '"') return false;
        ++position_;
        if (!parseString(key)) return false;
        skipWhitespace();
        if (atEnd() || text_[position_] != ':') return false;
        ++position_;
        skipWhitespace();
        // A member under any other key leaves the path for good, so the same name elsewhere in the
        // tree is not taken for it.
        int memberLevel = notOnPath;
        if (onPath && key == path_[static_cast<std::size_t>(pathLevel)]) {
            if (pathKeySeen) return false;
            pathKeySeen = true;
            memberLevel = pathLevel + 1;
        }
        JSONValue value;
        if (!parseValue(value, depth + 1, memberLevel)) return false;
        // The key is moved away, yet its variable can be used again because parseString clears it
        // first.
        members.emplace_back(std::move(key), std::move(value));
        skipWhitespace();
        if (atEnd()) return false;
        const char next = text_[position_++];
        if (next == '}') break;
        if (next != ',') return false;
        // The loop then demands a quote, so a comma right before the closing brace fails.
        skipWhitespace();
    }
    // Sorted by key; a repeated key keeps its last value.
    out = JSONValue::objectFromMembers(exactCopy(members));
    return true;
}

bool JSONTextParser::parseArray(JSONValue& out, int depth, int pathLevel) {
    if (depth >= maximumJSONDepth) return false;
    ++position_;
    const bool streamed = pathLevel != notOnPath && static_cast<std::size_t>(pathLevel) == path_.size();
    skipWhitespace();
    if (!atEnd() && text_[position_] == ']') {
        ++position_;
        out = JSONValue(JSONValue::Array());
        return true;
    }
    auto& elements = scratch(elementLevels_, depth);
    for (;;) {
        JSONValue element;
        // Elements are never on the path, so arrays inside a streamed array are built whole.
        if (!parseValue(element, depth + 1, notOnPath)) return false;
        if (streamed) {
            // Elements the sink took before a later failure are not taken back.
            if (!(*sink_)(std::move(element))) return false;
        } else {
            elements.push_back(std::move(element));
        }
        skipWhitespace();
        if (atEnd()) return false;
        const char next = text_[position_++];
        if (next == ']') break;
        if (next != ',') return false;
        skipWhitespace();
    }
    // For a streamed array nothing was collected, so this is the empty array.
    out = JSONValue(exactCopy(elements));
    return true;
}

// Starts just past the opening quote. Bytes from start to i are checked but not yet copied, so
// plain runs and valid UTF-8 are appended in one go, at an escape or at the closing quote. For
// ab\ncd the run ab is appended, parseEscape adds the newline, and cd follows at the quote.
bool JSONTextParser::parseString(std::string& out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    const std::size_t size = text_.size();
    std::size_t start = position_;
    std::size_t i = position_;
    out.clear();
    for (;;) {
        while (i < size) {
            const unsigned char c = bytes[i];
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++i;
        }
        if (i >= size) return false;
        const unsigned char c = bytes[i];
        if (c == '"') {
            out.append(text_.data() + start, i - start);
            position_ = i + 1;
            return true;
        }
        if (c == '\\') {
            out.append(text_.data() + start, i - start);
            position_ = i + 1;
            if (!parseEscape(out)) return false;
            // Both restart past the escape, so its source characters are not copied.
            start = i = position_;
            continue;
        }
        if (c < 0x80) return false;  // a control character
        const std::size_t length = sequenceLength(bytes + i, size - i);
        if (length == 0) return false;
        i += length;
    }
}

bool JSONTextParser::parseEscape(std::string& out) {
    if (atEnd()) return false;
    const char c = text_[position_++];
    switch (c) {
        case '"':
        case '\\':
        case '/':
            out += c;
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
    }
    const auto hex4 = [this](std::uint32_t& unit) {
        // The cursor never passes the end of the text, so this subtraction cannot wrap.
        if (text_.size() - position_ < 4) return false;
        unit = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = text_[position_++];
            unit <<= 4;
            if (h >= '0' && h <= '9') {
                unit |= static_cast<std::uint32_t>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
                unit |= static_cast<std::uint32_t>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
                unit |= static_cast<std::uint32_t>(h - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    };
    std::uint32_t unit = 0;
    if (!hex4(unit)) return false;
    // A low surrogate with no high one before it stands for no character.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        // A high surrogate must be followed by an escaped low one.
        if (text_.size() - position_ < 2 || text_[position_] != '\\' || text_[position_ + 1] != 'u') return false;
        position_ += 2;
        std::uint32_t low = 0;
        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
        // Each surrogate carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200, which is
        // U+1F600.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUTF8(out, unit);
    return true;
}

// Checks the JSON grammar by hand while summing the whole digits, then picks the integer or double
// form. At least one character must remain, which parseValue has made sure of.
bool JSONTextParser::parseNumber(JSONValue& out) {
    const char* data = text_.data();
    const std::size_t size = text_.size();
    const std::size_t start = position_;
    std::size_t i = position_;
    const bool negative = data[i] == '-';
    if (negative) ++i;
    if (i >= size) return false;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    // A leading zero ends the whole part: in 01 the 1 stays unread and the caller fails on it.
    if (data[i] == '0') {
        ++i;
    } else if (data[i] >= '1' && data[i] <= '9') {
        for (; i < size && isDigit(data[i]); ++i) {
            const auto digit = static_cast<std::uint64_t>(data[i] - '0');
            // Once set, overflow stays set and stops the arithmetic, while the loop still runs to
            // the last digit. 18446744073709551615 fits; one more overflows.
            overflow = overflow || __builtin_mul_overflow(magnitude, 10u, &magnitude) ||
                       __builtin_add_overflow(magnitude, digit, &magnitude);
        }
    } else {
        return false;
    }
    bool integral = true;
    if (i < size && data[i] == '.') {
        integral = false;
        ++i;
        if (i >= size || !isDigit(data[i])) return false;
        while (i < size && isDigit(data[i])) ++i;
    }
    if (i < size && (data[i] == 'e' || data[i] == 'E')) {
        integral = false;
        ++i;
        if (i < size && (data[i] == '+' || data[i] == '-')) ++i;
        if (i >= size || !isDigit(data[i])) return false;
        while (i < size && isDigit(data[i])) ++i;
    }
    position_ = i;
    // Integer text keeps its exact value while it fits 64 bits, as unsigned when positive; past that it is a
    // double like any other number.
    if (integral && !overflow) {
        if (!negative) {
            out = JSONValue(magnitude);
            return true;
        }
        // Negative numbers reach one further than positive ones: a magnitude of
        // 9223372036854775808 is still the smallest int64, and the next one becomes a double.
        if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
            // Subtracting as unsigned wraps, so 5 becomes 2^64 - 5, which casts to -5. This also
            // covers the smallest int64, whose magnitude has no positive signed form; -0 becomes
            // the integer 0.
            out = JSONValue(static_cast<std::int64_t>(0 - magnitude));
            return true;
        }
    }
    // Reached by text with a fraction or exponent, such as 1e2, and by integers past 64 bits.
    double value = 0;
    const auto [end, error] = std::from_chars(data + start, data + i, value);
    // Out of range (overflow, or underflow that the thorough reader rounds its own way): leave it to that reader.
    if (error != std::errc() || end != data + i || !std::isfinite(value)) return false;
    // An integral double from text that is not an integer ("1.0000000000000000001") gets no integer value.
    out = std::trunc(value) == value && !isIntegerNumberText(std::string_view(data + start, i - start))
              ? JSONValue::fractionalNumber(value)
              : JSONValue(value);
    return true;
}

}  // namespace tarnwell
