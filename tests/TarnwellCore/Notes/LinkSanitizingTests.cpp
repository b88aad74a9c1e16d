/*
 * Tests the clean-up that notes links go through. sanitizeLinks edits an AttributedString in
 * place, so those tests build linked runs, sanitize them and compare both what is left of the
 * links and what must not change, the characters and styles. isBareLinkText is the pure check of
 * whether a link's text merely repeats its address; it is tested directly with pairs of text and
 * URL.
 */
#include <gtest/gtest.h>

#include "NotesTestSupport.h"
#include "TarnwellCore/Notes/InlinePresentationIntent.h"
#include "TarnwellCore/Notes/LinkSanitizing.h"

namespace tarnwell {
namespace {

using Links = std::vector<std::pair<std::string, std::string>>;
using testing::links;

// A URL that fails to parse gives a run without a link, not an error.
AttributedString linked(std::string characters, std::string_view url) {
    return AttributedString(std::move(characters), TextAttributes{std::nullopt, URL::parse(url)});
}

TEST(SanitizeLinks, KeepsAllowedSchemesAndDropsTheRest) {
    AttributedString text;
    for (auto [characters, url] : std::vector<std::pair<std::string, std::string>>{
             {"web", "https://a.example"},
             {"plain", "HTTP://b.example"},
             {"file", "file:///tmp/x"},
             {"mail", "mailto:a@b.example"},
             {"script", "javascript:alert(1)"},
             {"ftp", "ftp://c.example"},
             {"relative", "docs/x.md"},
         }) {
        text.append(linked(characters, url));
        text.append(" ");
    }
    // Copied first, because sanitizing changes text itself; only link attributes may differ
    // afterwards.
    const std::string before = text.characters();
    NotesRenderer::sanitizeLinks(text);
    EXPECT_EQ(
        links(text),
        (Links{{"web", "https://a.example"}, {"plain", "HTTP://b.example"}, {"file", "file:///tmp/x"}}));
    EXPECT_EQ(text.characters(), before);
}

TEST(SanitizeLinks, ClearsOnlyTheLinkOfStyledRuns) {
    AttributedString text;
    text.append("bold", TextAttributes{InlinePresentationIntent::stronglyEmphasized,
                                       URL::parse("mailto:x@y.example")});
    text.append(" tail", TextAttributes{std::nullopt, URL::parse("mailto:x@y.example")});
    NotesRenderer::sanitizeLinks(text);
    // Comparing whole texts also shows that a run whose link was cleared equals one that never had
    // a link, as with " tail".
    AttributedString expected;
    expected.append("bold", TextAttributes{InlinePresentationIntent::stronglyEmphasized, std::nullopt});
    expected.append(" tail");
    EXPECT_EQ(text, expected);
}

TEST(SanitizeLinks, RemovesAutolinksOfTheirOwnText) {
    AttributedString text = linked("https://a.example/x", "https://a.example/x");
    text.append(" and ");
    text.append(linked("www.b.example", "http://www.b.example"));
    NotesRenderer::sanitizeLinks(text);
    EXPECT_TRUE(links(text).empty());
}

TEST(IsBareLinkText, ComparesTheTextAsWrittenWithTheURL) {
    struct Case {
        std::string text, url;
        bool bare;
    };
    for (const Case& c : std::vector<Case>{
             {"https://a.example/x", "https://a.example/x", true},
             // Capitals in the path: the text is compared as written, not lower-cased.
             {"https://a.example/Docs", "https://a.example/Docs", true},
             {"HTTPS://A.EXAMPLE/X", "HTTPS://A.EXAMPLE/X", true},
             {"www.a.example", "http://www.a.example", true},
             {"WWW.A.example", "http://WWW.A.example", true},
             {"https://a.example/x", "https://a.example/y", false},
             {"https://a.example/x.", "https://a.example/x.", false},
             {"https://a.example/x)", "https://a.example/x)", false},
             {"https://a.example/(x)", "https://a.example/(x)", true},
             {"a.example", "http://a.example", false},
             {"the docs", "https://a.example", false},
             {"", "https://a.example", false},
         }) {
        EXPECT_EQ(NotesRenderer::isBareLinkText(c.text, *URL::parse(c.url)), c.bare)
            << c.text << " " << c.url;
    }
}

}  // namespace
}  // namespace tarnwell
