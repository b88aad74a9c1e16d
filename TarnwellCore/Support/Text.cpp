/*
 * Implements the text rules on UTF-8 bytes, answering pure ASCII input directly and passing the
 * rest to the ICU-backed functions in `unicode`. Trimming, validation and decoding stay here: they
 * step through the bytes with ICU's U8 macros, which report an ill-formed sequence as a negative
 * code point. Those walks use 32-bit signed indexes, so the length is checked before each one
 * starts.
 */
#include "TarnwellCore/Support/Text.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "TarnwellCore/Support/TextUnicode.h"

namespace tarnwell::text {
namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

// ICU measures text in 32-bit signed lengths.
std::int32_t icuLength(std::string_view text) {
    // Beyond 2147483647 bytes the cast below would no longer hold the length, so such text is
    // refused with an exception.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::length_error("Text is too long for Unicode processing");
    }
    return static_cast<std::int32_t>(text.size());
}

const std::uint8_t* bytesOf(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

bool isASCIIWhitespaceOrNewline(unsigned char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

}  // namespace

bool isWhitespaceOrNewline(char32_t c) {
    if (c < 0x80) {
        return isASCIIWhitespaceOrNewline(static_cast<unsigned char>(c));
    }
    // U+0085 is a control character and not in category Z, so the separator test below would miss
    // it.
    if (c == 0x85) {
        return true;
    }
    return unicode::isSeparator(c);
}

std::string trimmed(std::string_view text) {
    const std::int32_t length = icuLength(text);
    const std::uint8_t* s = bytesOf(text);

    std::int32_t start = 0;
    while (start < length) {
        if (s[start] < 0x80) {
            if (!isASCIIWhitespaceOrNewline(s[start])) break;
            ++start;
            continue;
        }
        // Decode with a copy of the index, so that `start` moves only once the character is known
        // to be white space. With C2 A0 61 (no-break space, "a"), `next` becomes 2, `start`
        // follows, and the "a" ends the loop.
        std::int32_t next = start;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        // An ill-formed sequence ends the trimming and stays in the result.
        if (c < 0 || !isWhitespaceOrNewline(static_cast<char32_t>(c))) break;
        start = next;
    }

    std::int32_t end = length;
    // Stopping at `start` makes text of nothing but white space come out empty, with no character
    // removed twice.
    while (end > start) {
        if (s[end - 1] < 0x80) {
            if (!isASCIIWhitespaceOrNewline(s[end - 1])) break;
            --end;
            continue;
        }
        std::int32_t previous = end;
        UChar32 c;
        // Moves `previous` back to the first byte of the last character, reading nothing before
        // `start`.
        U8_PREV(s, start, previous, c);
        if (c < 0 || !isWhitespaceOrNewline(static_cast<char32_t>(c))) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

std::string lowercased(std::string_view text) {
    if (isASCII(text)) {
        std::string out(text);
        std::transform(out.begin(), out.end(), out.begin(), asciiLower);
        return out;
    }
    return unicode::lowercased(text);
}

std::string caseFolded(std::string_view text) {
    if (isASCII(text)) {
        // Full case folding of ASCII is plain lower-casing.
        return lowercased(text);
    }
    return unicode::caseFolded(text);
}

int caseInsensitiveCompare(std::string_view a, std::string_view b) {
    // Both sides must be ASCII; a single other character sends the pair to ICU, which folds and
    // compares them by the same rule.
    if (isASCII(a) && isASCII(b)) {
        const std::size_t common = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < common; ++i) {
            const auto x = static_cast<unsigned char>(asciiLower(a[i]));
            const auto y = static_cast<unsigned char>(asciiLower(b[i]));
            if (x != y) return x < y ? -1 : 1;
        }
        // The shorter text sorts first when it is a prefix of the other: "ab" against "ABC" agrees
        // on two bytes, then 2 < 3 gives -1.
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    return unicode::caseInsensitiveCompare(a, b);
}

bool caseInsensitiveEquals(std::string_view a, std::string_view b) {
    return caseInsensitiveCompare(a, b) == 0;
}

bool containsCaseInsensitive(std::string_view haystack, std::string_view needle) {
    // Settled before the paths split, so neither search ever sees an empty needle.
    if (needle.empty()) {
        return true;
    }
    if (isASCII(haystack) && isASCII(needle)) {
        const auto found = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                                       [](char x, char y) { return asciiLower(x) == asciiLower(y); });
        return found != haystack.end();
    }
    return unicode::containsCaseInsensitive(haystack, needle);
}

std::size_t graphemeCount(std::string_view text) {
    if (isASCII(text)) {
        std::size_t count = text.size();
        for (std::size_t i = 1; i < text.size(); ++i) {
            // CR LF is the one ASCII pair that forms a single character: "a\r\nb" starts at 4 and
            // drops to 3.
            if (text[i - 1] == '\r' && text[i] == '\n') --count;
        }
        return count;
    }
    return unicode::graphemeCount(text);
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
    if (isASCII(text)) {
        std::size_t end = 0;
        for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) {
            // Takes CR LF whole so that a prefix never splits it: two characters of "a\r\nb" move
            // `end` to 1 and then 3, giving "a\r\n".
            end += (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
        }
        return std::string(text.substr(0, end));
    }
    return unicode::graphemePrefix(text, count);
}

std::string nfc(std::string_view text) {
    if (isASCII(text)) {
        // ASCII has no combining marks or composed letters, so it is already in Form C.
        return std::string(text);
    }
    return unicode::nfc(text);
}

bool isValidUTF8(std::string_view bytes) {
    const std::int32_t length = icuLength(bytes);
    const std::uint8_t* s = bytesOf(bytes);
    std::int32_t i = 0;
    while (i < length) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        // Advances `i` past the whole sequence; overlong forms, surrogates and truncated sequences
        // all give a negative `c`.
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string decodeUTF8Lossy(std::string_view bytes) {
    if (isValidUTF8(bytes)) {
        return std::string(bytes);
    }
    const std::int32_t length = icuLength(bytes);
    const std::uint8_t* s = bytesOf(bytes);
    std::string out;
    // The spare bytes are only a hint: U+FFFD takes three bytes and may stand for one, so the
    // result can outgrow the input.
    out.reserve(bytes.size() + 8);
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        // Moves `i` past one character or one maximal ill-formed sequence. 61 FF 62 thus becomes
        // 61 EF BF BD 62, with decoding resumed at the byte after FF.
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            appendUTF8(out, replacementCharacter);
        } else {
            out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

std::u32string codePoints(std::string_view text) {
    const std::int32_t length = icuLength(text);
    const std::uint8_t* s = bytesOf(text);
    std::u32string out;
    // Each code point consumes at least one byte, so the byte count is an upper bound and the
    // string never has to grow.
    out.reserve(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        out.push_back(c < 0 ? replacementCharacter : static_cast<char32_t>(c));
    }
    return out;
}

void appendUTF8(std::string& out, char32_t c) {
    // UTF-8 cannot encode these values, and replacing them first keeps the branches below within
    // four bytes.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = replacementCharacter;
    }
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // Two bytes carry 5 + 6 bits: U+00E9 gives C3 A9.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // Three bytes carry 4 + 6 + 6 bits: U+20AC gives E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        // Four bytes carry 3 + 6 + 6 + 6 bits: U+1F600 gives F0 9F 98 80.
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string utf8(std::u32string_view codePoints) {
    std::string out;
    out.reserve(codePoints.size());
    for (char32_t c : codePoints) {
        appendUTF8(out, c);
    }
    return out;
}

bool isASCII(std::string_view text) {
    // Where `char` is signed, bytes from 0x80 up are negative and would pass the test without the
    // cast. Empty text counts as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool hasNumericType(char32_t c) {
    return unicode::hasNumericType(c);
}

}  // namespace tarnwell::text
