#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TarnwellCore/Support/Text.h"

namespace text = tarnwell::text;

namespace {

struct Case {
    std::string input;
    std::string expected;
};

TEST(TextTests, TrimmedRemovesUnicodeWhitespaceAndNewlinesAtBothEnds) {
    const std::vector<Case> cases = {
        {"", ""},
        {"   ", ""},
        {"  x  ", "x"},
        {"\t\n\v\f\r a b \r\n", "a b"},
        {"\u00A0nbsp\u00A0", "nbsp"},                          // no-break space (Zs)
        {"\u3000ideographic\u2003", "ideographic"},            // ideographic space, em space
        {"\u2028line\u2029", "line"},                          // line and paragraph separators
        {"\u0085next line\u0085", "next line"},                // NEL
        {"\u200Bzero width\u200B", "\u200Bzero width\u200B"},  // format character, not white space
        {"\uFEFFbom", "\uFEFFbom"},
        {" 👍🏽 ", "👍🏽"},
        {"a\u00A0\u00A0b", "a\u00A0\u00A0b"},  // inner white space stays
        {"\xFF trailing invalid ", "\xFF trailing invalid"},
        {" \xE2\x80", "\xE2\x80"},  // truncated sequence at the end is kept, not mistaken for a space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::trimmed(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(TextTests, WhitespaceOrNewlineSet) {
    for (char32_t c : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                       U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
        EXPECT_TRUE(text::isWhitespaceOrNewline(c)) << static_cast<unsigned>(c);
    }
    for (char32_t c : {U'a', U'\0', U'\u001F', U'\u200B', U'\uFEFF', U'\u180E'}) {
        EXPECT_FALSE(text::isWhitespaceOrNewline(c)) << static_cast<unsigned>(c);
    }
}

TEST(TextTests, LowercasedUsesRootLocaleRules) {
    const std::vector<Case> cases = {
        {"", ""},         {"GitHub.COM", "github.com"},   {"ÄÖÜ", "äöü"},
        {"İ", "i\u0307"},  // root locale: dotted capital I keeps its dot as a combining mark
        {"I", "i"},        // no Turkish dotless i
        {"ΣΑΣ", "σας"},    // final sigma
        {"ǅ", "ǆ"},       {"👍🏽 OK", "👍🏽 ok"}, {"ß", "ß"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::lowercased(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(TextTests, CaseFoldingAndCaseInsensitiveComparison) {
    EXPECT_EQ(text::caseFolded("Straße"), "strasse");
    EXPECT_EQ(text::caseFolded("STRASSE"), "strasse");
    EXPECT_EQ(text::caseFolded("ΣΑΣ"), "σασ");
    EXPECT_EQ(text::caseFolded(""), "");

    struct Comparison {
        std::string a, b;
        int expected;
    };
    const std::vector<Comparison> cases = {
        {"", "", 0},
        {"Owner/Repo", "owner/repo", 0},
        {"Straße", "STRASSE", 0},
        {"ÄÖ", "äö", 0},
        {"e\u0301", "É", 0},  // canonically equivalent after folding
        {"ǅ", "ǆ", 0},
        {"abc", "abd", -1},
        {"ABD", "abc", 1},
        {"ab", "ABC", -1},
        {"é", "e", 1},  // accents count
        {"a", "ä", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::caseInsensitiveCompare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(text::caseInsensitiveCompare(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
        EXPECT_EQ(text::caseInsensitiveEquals(c.a, c.b), c.expected == 0) << c.a << " vs " << c.b;
    }
}

TEST(TextTests, ContainsCaseInsensitive) {
    struct Search {
        std::string haystack, needle;
        bool expected;
    };
    const std::vector<Search> cases = {
        {"Fix the Build", "BUILD", true},
        {"Fix the Build", "", true},
        {"", "", true},
        {"", "x", false},
        {"abc", "abcd", false},
        {"Error: query has COMPLEXITY 300", "complexity", true},
        {"Große Änderung", "ÄNDERUNG", true},
        {"Große Änderung", "GROSSE", true},
        {"Große Änderung", "anderung", false},  // marks must match
        {"café", "cafe", false},
        {"cafe\u0301", "CAFÉ", true},   // decomposed haystack, composed needle
        {"cafe\u0301", "cafe", false},  // the match would split a character
        {"İstanbul", "i", false},       // folds to i + U+0307, which is one character
        {"👍🏽 ship it", "SHIP", true},
        {"👍🏽", "👍", false},  // no half of an emoji with a skin tone
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::containsCaseInsensitive(c.haystack, c.needle), c.expected)
            << "haystack: " << c.haystack << " needle: " << c.needle;
    }
}

TEST(TextTests, GraphemeCountCountsUserPerceivedCharacters) {
    struct Count {
        std::string input;
        std::size_t expected;
    };
    const std::vector<Count> cases = {
        {"", 0},
        {"abc", 3},
        {"a\r\nb", 3},  // CR LF is one character
        {"\n\r", 2},
        {"é", 1},
        {"e\u0301\u0308", 1},              // base letter with two combining marks
        {"👍🏽", 1},                   // emoji with a skin tone
        {"👩‍👩‍👧‍👦", 1},  // family joined with ZWJ
        {"🇩🇪🇫🇷", 2},                       // two flags
        {"  x  ", 5},
        {std::string(60, 'a'), 60},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::graphemeCount(c.input), c.expected) << "input: " << c.input;
    }
    std::string emoji;
    for (int i = 0; i < 60; ++i) emoji += "🧑🏾‍💻";
    EXPECT_EQ(text::graphemeCount(emoji), 60u);
}

TEST(TextTests, NFCComposesDecomposedText) {
    const std::vector<Case> cases = {
        {"", ""},
        {"plain", "plain"},
        {"e\u0301", "\u00E9"},
        {"A\u030Angstro\u0308m", "\u00C5ngstr\u00F6m"},
        {"\u1100\u1161", "\uAC00"},  // Hangul jamo compose to a syllable
        {"\u212B", "\u00C5"},        // Angstrom sign becomes its canonical equivalent
        {"q\u0303", "q\u0303"},      // no precomposed form
        {"👍🏽", "👍🏽"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::nfc(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(TextTests, UTF8ValidationAndLossyDecoding) {
    const std::string fffd = "\uFFFD";
    struct Decoding {
        std::string bytes;
        bool valid;
        std::string decoded;
    };
    const std::vector<Decoding> cases = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"Grüße 👍🏽", true, "Grüße 👍🏽"},
        {std::string("a\0b", 3), true, std::string("a\0b", 3)},
        {"\xC3", false, fffd},                                   // truncated two-byte sequence
        {"ab\xE2\x82", false, "ab" + fffd},                      // truncated three-byte sequence: one U+FFFD
        {"\xF0\x9F\x98x", false, fffd + "x"},                    // truncated four-byte sequence before ASCII
        {"\xC0\xAF", false, fffd + fffd},                        // overlong "/"
        {"\xE0\x80\xAF", false, fffd + fffd + fffd},             // overlong three-byte form
        {"\xED\xA0\x80", false, fffd + fffd + fffd},             // UTF-16 surrogate
        {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\x80", false, fffd},                                   // lone continuation byte
        {"\xFF\xFE", false, fffd + fffd},
        {"ok\xE2\x82\xACok", true, "ok€ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::isValidUTF8(c.bytes), c.valid) << "bytes of " << c.decoded;
        EXPECT_EQ(text::decodeUTF8Lossy(c.bytes), c.decoded);
        EXPECT_TRUE(text::isValidUTF8(text::decodeUTF8Lossy(c.bytes)));
    }
}

TEST(TextTests, TransformsReadInvalidBytesAsReplacementCharacter) {
    EXPECT_EQ(text::lowercased("Ä\xFF"), "ä\uFFFD");
    EXPECT_EQ(text::nfc("e\u0301\xC3"), "\u00E9\uFFFD");
}

TEST(TextTests, CodePointHelpers) {
    EXPECT_EQ(text::codePoints("a€👍\xFF"), (std::u32string{U'a', U'€', U'👍', U'\uFFFD'}));
    EXPECT_EQ(text::utf8(U"a€👍"), "a€👍");
    EXPECT_EQ(text::utf8(std::u32string{0xD800, 0x110000}), "\uFFFD\uFFFD");
    EXPECT_TRUE(text::isASCIIDigit(U'7'));
    EXPECT_FALSE(text::isASCIIDigit(U'٣'));  // Arabic-Indic digit three
    EXPECT_TRUE(text::hasNumericType(U'٣'));
    EXPECT_TRUE(text::hasNumericType(U'½'));
    EXPECT_TRUE(text::hasNumericType(U'5'));
    EXPECT_FALSE(text::hasNumericType(U'a'));
    EXPECT_FALSE(text::hasNumericType(U'-'));
}

}  // namespace
