#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Unicode rules on UTF-8 text. Every rule that looks at characters rather than bytes goes through here, so
// the whole system agrees on what white space, case and a character are. Pure ASCII input takes a fast path
// that gives the same result as the ICU path.
//
// Functions that transform text (lowercased, caseFolded, nfc) read invalid UTF-8 as U+FFFD; trimmed only
// looks at the ends and leaves everything else byte for byte.
namespace tarnwell::text {

// White space and newlines: the separators of category Z (Zs, Zl, Zp), U+0009 to U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t c);

// Removes white space and newlines (see isWhitespaceOrNewline) from both ends.
std::string trimmed(std::string_view text);

// Lower-casing with the root locale (no Turkish or Lithuanian rules): "İ" becomes "i̇" (i, U+0307).
std::string lowercased(std::string_view text);

// Full Unicode case folding: "Straße" and "STRASSE" both fold to "strasse".
std::string caseFolded(std::string_view text);

// Comparisons ignoring case (full case folding) and treating canonically equivalent texts as equal; the
// order is code point order of the folded texts. No locale is involved.
bool caseInsensitiveEquals(std::string_view a, std::string_view b);
int caseInsensitiveCompare(std::string_view a, std::string_view b);

// Whether `needle` occurs in `haystack` ignoring case. Accents and other marks must match exactly: a match
// must begin and end on character (grapheme) boundaries, so "e" is not found in "é". An empty needle is
// found in every text.
bool containsCaseInsensitive(std::string_view haystack, std::string_view needle);

// User-perceived characters (extended grapheme clusters): an emoji with a skin tone, a letter with
// combining marks and CR LF each count as one.
std::size_t graphemeCount(std::string_view text);

// The first `count` user-perceived characters of `text` (all of it when it has no more).
std::string graphemePrefix(std::string_view text, std::size_t count);

// Unicode Normalization Form C.
std::string nfc(std::string_view text);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated sequences.
bool isValidUTF8(std::string_view bytes);

// Decodes bytes from tools and logs: each maximal invalid subsequence becomes one U+FFFD.
std::string decodeUTF8Lossy(std::string_view bytes);

// The code points of `text`, invalid sequences read as U+FFFD.
std::u32string codePoints(std::string_view text);
// UTF-8 of code points; surrogates and values above U+10FFFF become U+FFFD.
std::string utf8(std::u32string_view codePoints);
void appendUTF8(std::string& out, char32_t c);

bool isASCII(std::string_view text);
constexpr bool isASCIIDigit(char32_t c) {
    return c >= U'0' && c <= U'9';
}
constexpr bool isASCIILetter(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
constexpr char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the code point has a Unicode numeric type (digits in any script, fractions, Roman numerals…).
bool hasNumericType(char32_t c);

}  // namespace tarnwell::text
