/*
 * Compares the loadable Unicode module with the functions the rest of the system calls directly.
 * Each comparison test loads the module, passes the same input to both sides and expects equal
 * results. The expected values are computed in the test run rather than written out, so the tests
 * show agreement between the two sides. Text, dates and URLs are covered first, then exceptions
 * and a failed load.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "TarnwellCore/JSON/ISO8601.h"
#include "TarnwellCore/Support/TextUnicode.h"
#include "TarnwellCore/Support/URLSyntax.h"
#include "TarnwellMCP/Runtime/UnicodeModule.h"
#include "tests/support/BuiltPrograms.h"
#include "tests/support/ChildProcess.h"

namespace tarnwell::mcp {
namespace {

// The module built beside the helper, as the helper loads it.
UnicodeModule builtModule() {
    const std::string helper = tarnwell::testing::helperExecutable();
    // Keeps the helper's path up to and including its last slash: `/b/bin/helper` gives `/b/bin/`.
    // Without a slash, `npos + 1` wraps to 0, which leaves the bare file name.
    return UnicodeModule::load(helper.substr(0, helper.rfind('/') + 1) +
                               std::string(UnicodeModule::fileName));
}

// What the helper gets from the module is what the rest of the system gets from ICU directly, byte for
// byte, for texts that take the ICU path.
TEST(UnicodeModuleTests, AnswersAsTheDirectRulesDo) {
    const UnicodeModule module = builtModule();
    // Covers case mappings that change length or depend on position, combining marks, an emoji
    // with a skin tone, and bytes that are not valid UTF-8. The literal with `\xFF` is split in
    // two because a hex escape would otherwise take the following `b` as another digit.
    const std::vector<std::string> texts = {
        "İstanbul ÇAĞ",
        "Straße",
        "ΣΊΣΥΦΟΣ",
        "e\xCC\x81t\xC3\xA9",
        "👍🏽 ok\r\n",
        "a\xFF"
        "b\xC3",
        "Ǆungla",
        "",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(module.lowercased(text), text::unicode::lowercased(text));
        EXPECT_EQ(module.caseFolded(text), text::unicode::caseFolded(text));
        EXPECT_EQ(module.nfc(text), text::unicode::nfc(text));
        EXPECT_EQ(module.graphemeCount(text), text::unicode::graphemeCount(text));
        // 0 asks for nothing and 100 for more than any of these texts holds, so both ends of the
        // range are compared.
        for (std::size_t count : {0, 1, 2, 100}) {
            EXPECT_EQ(module.graphemePrefix(text, count), text::unicode::graphemePrefix(text, count));
        }
        // Runs over all ordered pairs, so each text also meets itself, the empty text and every
        // other text in both roles.
        for (const auto& other : texts) {
            EXPECT_EQ(module.caseInsensitiveCompare(text, other),
                      text::unicode::caseInsensitiveCompare(text, other))
                << other;
            EXPECT_EQ(module.containsCaseInsensitive(text, other),
                      text::unicode::containsCaseInsensitive(text, other))
                << other;
        }
    }
    // Mixes separators, numeric characters that are not ASCII digits, and a plain `x`. U+0085
    // counts as white space in Unicode but has the category of a control character, so it tells
    // those two definitions apart.
    for (char32_t c :
         {U'\u00A0', U'\u2028', U'\u2029', U'\u3000', U'\u0085', U'x', U'\u2163', U'\u0663', U'½'}) {
        EXPECT_EQ(module.isSeparator(c), text::unicode::isSeparator(c)) << static_cast<std::uint32_t>(c);
        EXPECT_EQ(module.hasNumericType(c), text::unicode::hasNumericType(c))
            << static_cast<std::uint32_t>(c);
    }
}

TEST(UnicodeModuleTests, DatesReadAndWriteAsTheDirectRulesDo) {
    const UnicodeModule module = builtModule();
    for (double seconds :
         {0.0, 0.0625, -12219292801.0, 951782400.0, 253402300799.999, 1e300,
          std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
        const Date date = Date::fromUnixSeconds(seconds);
        // Strings are compared, not dates, so NaN, which is unequal to itself, can be checked like
        // the other values.
        EXPECT_EQ(module.iso8601String(date), iso8601String(date)) << seconds;
    }
    // Includes a day that does not exist, a time without a zone and plain non-dates; the two sides
    // must agree on these as well.
    for (const char* text : {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00.25+02:00", "1582-10-04T23:59:59Z",
                             "2023-02-29T00:00:00Z", "2024-05-01T10:00:00", "x"}) {
        EXPECT_EQ(module.parseISO8601Date(text), parseISO8601Date(text)) << text;
    }
}

// The helper reads URLs through the module: every component, present, empty or absent, comes back as the
// direct reader gives it, and so do resolved references.
TEST(UnicodeModuleTests, URLsReadAndResolveAsTheDirectReaderDoes) {
    const UnicodeModule module = builtModule();
    // The last text passes its length because it contains a NUL: 18 characters, the NUL and `b`
    // make 20. Without the length the string would stop before the NUL.
    const std::vector<std::string> texts = {
        "https://github.com/o/r/pull/12",
        "https://user:pw@[2001:db8::1]:8443/a%2Fb//c?q=%20&x#frag",
        "HTTP://Example.COM:/p?#",
        "file:///tmp/a%20b",
        "mailto:someone@example.com",
        "//host.example/only/authority",
        "../up/./here?x=1",
        "",
        "https://exa mple.com/",
        "http://host:99999/",
        "bad%zzescape",
        "https://h\xC3\xA9llo.example/",
        std::string("https://a.example/\0b", 20),
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(module.parseURLReference(text), url_syntax::parseReference(text));
    }
    // Each reference is resolved against a hierarchical base, a `mailto:` base and a text that is
    // no URL, so cases that may not resolve are compared too.
    for (const char* reference : {"../x?y#z", "//other.example/p", "", "#f", "g;x=1/../y", "not a url"}) {
        for (const char* base : {"https://a.example/b/c/d;p?q", "mailto:x@y", "not a url"}) {
            EXPECT_EQ(module.resolvedURLReference(base, reference),
                      url_syntax::resolvedReference(base, reference))
                << base << " + " << reference;
        }
    }
}

// A failure inside the module reaches the caller as the exception the direct rules throw.
TEST(UnicodeModuleTests, FailuresCrossAsTheSameExceptions) {
    const UnicodeModule module = builtModule();
    // The view claims 2147483648 bytes, one more than a signed 32-bit length can hold, but only
    // one byte exists. Both implementations must therefore check the length before touching the
    // data.
    static const char byte = 'x';
    // Longer than ICU can measure; the length is refused before any byte is read.
    const std::string_view huge(&byte, std::size_t{1} << 31);
    std::string expected;
    try {
        text::unicode::lowercased(huge);
    } catch (const std::length_error& error) {
        expected = error.what();
    }
    // Stops if the direct call did not throw, since there would then be no message to compare
    // with.
    ASSERT_FALSE(expected.empty());
    try {
        module.lowercased(huge);
        ADD_FAILURE() << "no exception";
    } catch (const std::length_error& error) {
        // Type and message must both survive the crossing; an exception of another type is not
        // caught here and fails the test.
        EXPECT_EQ(error.what(), expected);
    }

    // The file name is the right one, so it is the directory that makes the load fail. `load` must
    // throw rather than return a module that cannot be used.
    EXPECT_THROW(UnicodeModule::load("/nonexistent/" + std::string(UnicodeModule::fileName)),
                 std::runtime_error);
}

}  // namespace
}  // namespace tarnwell::mcp
