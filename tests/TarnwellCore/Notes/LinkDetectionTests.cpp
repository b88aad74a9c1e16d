/*
 * Checks how web addresses in notes are found and turned into links. detectLinks is run on whole
 * texts, and the steps it involves are also tested alone: trimming a candidate, building its URL
 * and finding the ranges that must be left alone. Positions are counted in UTF-16 units, so
 * several texts hold characters outside ASCII.
 */
#include <gtest/gtest.h>

#include "NotesTestSupport.h"
#include "TarnwellCore/Notes/InlinePresentationIntent.h"
#include "TarnwellCore/Notes/LinkDetection.h"
#include "TarnwellCore/Notes/LinkTables.h"

namespace tarnwell {
namespace {

using Links = std::vector<std::pair<std::string, std::string>>;
using testing::links;

struct DetectCase {
    const char* name;
    std::string text;
    Links links;

    // GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes
    // of the struct.
    friend void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }
};

class DetectLinks : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectLinks, FindsAddresses) {
    AttributedString text(GetParam().text);
    NotesRenderer::detectLinks(text);
    EXPECT_EQ(links(text), GetParam().links);
    // Detection may only add attributes. The characters must come back unchanged, including the
    // punctuation left outside a link.
    EXPECT_EQ(text.characters(), GetParam().text);
}

// The last argument makes each case name part of the test name, so names must be unique and hold
// only letters, digits and underscores. A port must have a clean end: "localhost:3000abc" and the
// six-digit "localhost:123456/x" give no link at all, not a shortened one.
INSTANTIATE_TEST_SUITE_P(
    Notes, DetectLinks,
    ::testing::Values(
        DetectCase{"FullStopStaysOutside",
                   "Read https://example.com/docs.",
                   {{"https://example.com/docs", "https://example.com/docs"}}},
        DetectCase{"MixedTrailingPunctuation",
                   "Wow https://example.com/a?!:;'\"*_~,.",
                   {{"https://example.com/a", "https://example.com/a"}}},
        DetectCase{"OuterParenthesisDropped",
                   "(see https://en.example.org/wiki/Foo_(bar))",
                   {{"https://en.example.org/wiki/Foo_(bar)", "https://en.example.org/wiki/Foo_(bar)"}}},
        DetectCase{"ParenthesisThenFullStop",
                   "(at https://example.com/a).",
                   {{"https://example.com/a", "https://example.com/a"}}},
        DetectCase{"UnbalancedBrackets",
                   "[https://example.com/x]",
                   {{"https://example.com/x", "https://example.com/x"}}},
        DetectCase{
            "WWWGetsHTTP", "visit www.example.com now", {{"www.example.com", "http://www.example.com"}}},
        DetectCase{"Localhost",
                   "runs at localhost:3000/app?x=1#top",
                   {{"localhost:3000/app?x=1#top", "http://localhost:3000/app?x=1#top"}}},
        DetectCase{"LoopbackAddresses",
                   "127.0.0.1:8080 and 0.0.0.0:5/x",
                   {{"127.0.0.1:8080", "http://127.0.0.1:8080"}, {"0.0.0.0:5/x", "http://0.0.0.0:5/x"}}},
        DetectCase{"PortRunningIntoLetter", "localhost:3000abc", {}},
        DetectCase{"SixDigitPort", "localhost:123456/x", {}},
        DetectCase{"CapitalsMatchedAndKept",
                   "HTTPS://EXAMPLE.COM/PATH and WWW.EXAMPLE.ORG",
                   {{"HTTPS://EXAMPLE.COM/PATH", "HTTPS://EXAMPLE.COM/PATH"},
                    {"WWW.EXAMPLE.ORG", "http://WWW.EXAMPLE.ORG"}}},
        DetectCase{"MailDomainIsNoAddress", "bob@www.example.com", {}},
        DetectCase{"NotAfterLetterDigitOrPathCharacters",
                   "xhttps://a.example 1www.a.example /www.a.example .www.a.example -www.a.example",
                   {}},
        DetectCase{"NoHostNoLink", "http://. and https://", {}},
        DetectCase{"TailStopsAtQuotesAndAngles",
                   "<https://example.com/a>'b \"https://example.com/c\"",
                   {{"https://example.com/a", "https://example.com/a"},
                    {"https://example.com/c", "https://example.com/c"}}},
        DetectCase{"NonASCIIAroundAndSurrogatePairsBefore",
                   "😀😀 Café: https://example.com/x — «www.example.org»",
                   {{"https://example.com/x", "https://example.com/x"},
                    {"www.example.org", "http://www.example.org"}}},
        DetectCase{"NonASCIIPunctuationEndsTail",
                   "https://example.com/a…more",
                   {{"https://example.com/a", "https://example.com/a"}}},
        // A joiner glues itself to the last letter, so the match would end inside a character.
        DetectCase{"MatchEndingInsideCharacterSkipped", "https://example.com/a\u200D", {}},
        DetectCase{"NoAddress", "nothing to see here: example.com, a/b", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DetectLinks, SkipsCodeAndExistingLinksButNotWhatFollows) {
    AttributedString text;
    text.append("`");
    text.append("https://code.example", TextAttributes{InlinePresentationIntent::code, std::nullopt});
    text.append(" ");
    // The visible text and the target differ on purpose, so replacing the existing link with a
    // detected one would show.
    text.append("https://a.example/overlap",
                TextAttributes{std::nullopt, URL::parse("https://target.example")});
    // "/more" continues the linked address, so a match there would overlap the existing link. It
    // is skipped whole, leaving "/more" plain, and the search goes on to the free address.
    text.append("/more https://free.example");
    NotesRenderer::detectLinks(text);
    EXPECT_EQ(links(text), (Links{{"https://a.example/overlap", "https://target.example"},
                                  {"https://free.example", "https://free.example"}}));
}

TEST(DetectLinks, NeverProducesFileLinks) {
    // The second address has a host, so the file scheme itself must be refused, not just an empty
    // host.
    AttributedString text("file:///etc/passwd and file://host/x");
    NotesRenderer::detectLinks(text);
    EXPECT_TRUE(links(text).empty());
}

TEST(TrimLinkCandidate, DropsPunctuationAndUnbalancedClosers) {
    struct Case {
        std::string match, expected;
    };
    for (const Case& c : std::vector<Case>{
             {"https://a.example/x.", "https://a.example/x"},
             {"https://a.example/x).", "https://a.example/x"},
             {"https://a.example/(x))", "https://a.example/(x)"},
             {"https://a.example/{x}]", "https://a.example/{x}"},
             {"https://a.example/x)]}", "https://a.example/x"},
             {"...", ""},
             {"http://.", "http://"},
         }) {
        EXPECT_EQ(NotesRenderer::trimLinkCandidate(c.match), c.expected) << c.match;
    }
}

TEST(LinkURL, AddsSchemeAndRequiresHost) {
    // Only a missing scheme is added. Capitals in the host, path or a given scheme are kept as
    // typed.
    EXPECT_EQ(NotesRenderer::linkURL("www.Example.com/A")->absoluteString(), "http://www.Example.com/A");
    EXPECT_EQ(NotesRenderer::linkURL("HTTPS://a.example")->absoluteString(), "HTTPS://a.example");
    EXPECT_EQ(NotesRenderer::linkURL("localhost:80")->absoluteString(), "http://localhost:80");
    EXPECT_FALSE(NotesRenderer::linkURL("http://"));
    // Three slashes leave the host empty, so this is refused even though it has a path.
    EXPECT_FALSE(NotesRenderer::linkURL("https:///path"));
}

TEST(ProtectedRanges, CountUTF16UnitsPerRun) {
    AttributedString text("😀é ");
    text.append("code", TextAttributes{InlinePresentationIntent::code | InlinePresentationIntent::emphasized,
                                       std::nullopt});
    text.append("x", TextAttributes{std::nullopt, URL::parse("https://a.example")});
    text.append(" plain");
    // Each range is a start and a length. The emoji takes two units, and "é" and the space one
    // each, so "code" starts at 4 with length 4 and the linked "x" is at 8. Code counts even when
    // combined with emphasis, and plain runs give no range.
    EXPECT_EQ(NotesRenderer::protectedRanges(text), (std::vector<NotesRenderer::UTF16Range>{{4, 4}, {8, 1}}));
}

TEST(LinkTables, PatternCompilesAndTablesHoldTheirCharacters) {
    // A null pattern would mean that the expression did not compile.
    EXPECT_NE(NotesRenderer::linkPattern(), nullptr);
    EXPECT_EQ(NotesRenderer::trailingPunctuation().size(), 11u);
    EXPECT_EQ(NotesRenderer::openingBrackets(), (std::set<std::string>{"(", "[", "{"}));
}

}  // namespace
}  // namespace tarnwell
