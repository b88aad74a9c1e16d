/*
 * Runs Markdown through NotesRenderer::render and checks the resulting blocks at three levels:
 * their structure as one-line descriptions, the style flags of single runs, and the links that are
 * kept, dropped or detected. The structure and link checks are tables of parameterized cases,
 * while flags are looked up by the characters they cover. Further tests drive BlockBuilder and
 * plainParagraphs directly and check the equality and hash of NotesBlock. Expected strings use the
 * notation of describe in the support header.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "NotesTestSupport.h"
#include "TarnwellCore/Notes/BlockBuilder.h"
#include "TarnwellCore/Notes/InlinePresentationIntent.h"
#include "TarnwellCore/Notes/NotesRenderer.h"

namespace tarnwell {
namespace {

using testing::describe;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::links;
namespace Intent = InlinePresentationIntent;

// One row of the structure table. The name becomes part of the test's name, so it must be unique
// within the suite and hold only letters and digits.
struct RenderCase {
    const char* name;
    std::string markdown;
    std::vector<std::string> blocks;

    // GoogleTest finds this by argument-dependent lookup and prints the short name in place of the
    // whole parameter.
    friend void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }
};

class RenderStructure : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderStructure, YieldsBlocks) {
    EXPECT_EQ(describe(NotesRenderer::render(GetParam().markdown)), GetParam().blocks);
}

// List items read li[marker,depth], with depth 0 outermost and counted over bulleted and ordered
// levels alike: "1. a", "- b" inside it and "1. c" inside that give depths 0, 1 and 2. A later
// paragraph of an item has an empty marker, so "- first" followed by an indented "second" gives
// li[•,0] and li[,0]. A task box replaces the marker, but only at the start of the item's first
// paragraph and with exactly one space and some text after it. Each table row becomes a paragraph,
// with missing cells left empty: "| 1 |" under three columns keeps both separators.
INSTANTIATE_TEST_SUITE_P(
    Notes, RenderStructure,
    ::testing::Values(
        RenderCase{"Empty", "", {}}, RenderCase{"OnlyWhiteSpace", " \t\n\r\n  \n", {}},
        RenderCase{"HeadingLevelOne", "# Title", {"h1 Title"}},
        RenderCase{"HeadingLevelSix", "###### Small *print*", {"h6 Small print"}},
        RenderCase{"SoftBreakBecomesLineFeed", "one\ntwo", {"p one\ntwo"}},
        RenderCase{"HardBreak", "one  \ntwo", {"p one\ntwo"}},
        RenderCase{"TwoParagraphs", "one\n\ntwo", {"p one", "p two"}},
        RenderCase{"BulletedList", "- a\n- b", {"li[•,0] a", "li[•,0] b"}},
        RenderCase{"OrderedList", "1. a\n2. b", {"li[1.,0] a", "li[2.,0] b"}},
        RenderCase{"OrderedListStartNumber", "7. a\n8. b", {"li[7.,0] a", "li[8.,0] b"}},
        RenderCase{"NestedListsCountEveryLevel",
                   "1. a\n   - b\n     1. c\n2. d",
                   {"li[1.,0] a", "li[•,1] b", "li[1.,2] c", "li[2.,0] d"}},
        RenderCase{"ItemWithTwoParagraphs",
                   "- first\n\n  second\n- next",
                   {"li[•,0] first", "li[,0] second", "li[•,0] next"}},
        RenderCase{"TaskBoxes",
                   "- [ ] todo\n- [x] done\n- [X] Done",
                   {"li[☐,0] todo", "li[☑,0] done", "li[☑,0] Done"}},
        RenderCase{
            "TaskBoxReplacesNumber", "1. [x] shipped\n2. [ ] next", {"li[☑,0] shipped", "li[☐,0] next"}},
        RenderCase{"BoxWithSecondSpaceIsText", "- [ ]  spaced", {"li[•,0] [ ]  spaced"}},
        RenderCase{"BoxAloneIsText", "- [ ]", {"li[•,0] [ ]"}},
        RenderCase{"OtherStateIsText", "- [y] maybe", {"li[•,0] [y] maybe"}},
        RenderCase{"BoxOnlyOnFirstParagraph",
                   "- intro\n\n  [x] not a box",
                   {"li[•,0] intro", "li[,0] [x] not a box"}},
        RenderCase{"QuoteParagraphsJoin", "> a\n>\n> b", {"quote a\n\nb"}},
        RenderCase{"QuotesSeparatedByParagraph", "> a\n\nmiddle\n\n> b", {"quote a", "p middle", "quote b"}},
        RenderCase{"QuoteInsideListItem", "- > quoted", {"quote quoted"}},
        RenderCase{"ListInsideQuote", "> - a\n> - b", {"li[•,0] a", "li[•,0] b"}},
        RenderCase{"FencedCodeWithLanguage", "```swift title\nlet x = 1\n\n```", {"code(swift) let x = 1"}},
        RenderCase{"FencedCodeWithoutInfo", "```\nhttps://example.com\n```", {"code(-) https://example.com"}},
        RenderCase{"IndentedCode", "    a  b\n      c", {"code(-) a  b\n  c"}},
        RenderCase{"CodeInsideQuoteStandsAlone",
                   "> before\n>\n> ```\n> code\n> ```\n>\n> after",
                   {"quote before", "code(-) code", "quote after"}},
        RenderCase{"HeadingInsideListStandsAlone", "- # Head", {"h1 Head"}},
        RenderCase{"ThematicBreak", "a\n\n---\n\nb", {"p a", "hr", "p b"}},
        RenderCase{"Table", "| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |", {"p a │ b │ c", "p 1 │ 2 │ 3"}},
        RenderCase{
            "TableRowShortOfCells", "| a | b | c |\n|---|---|---|\n| 1 |", {"p a │ b │ c", "p 1 │  │ "}},
        RenderCase{"TableEmptyMiddleCell",
                   "| a | b | c |\n|---|---|---|\n| x | | z |",
                   {"p a │ b │ c", "p x │  │ z"}},
        RenderCase{"TableEmptyFirstCell", "| a | b |\n|---|---|\n| | y |", {"p a │ b", "p  │ y"}},
        RenderCase{"InlineHTMLShownAsText", "a <b>bold</b> c", {"p a <b>bold</b> c"}},
        RenderCase{"BlockHTMLShownAsText", "<div>\nhi\n</div>\n\nafter", {"p <div>\nhi\n</div>", "p after"}},
        RenderCase{"NonASCII", "## Ünïcödé 日本語\n\n- café ☕", {"h2 Ünïcödé 日本語", "li[•,0] café ☕"}},
        RenderCase{"InvalidUTF8Replaced",
                   "a\xff"
                   "b",
                   {"p a\uFFFDb"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The block must be of a kind that holds text; blockText gives null for the others, and it is
// dereferenced here unchecked.
std::vector<AttributedString::Run> runsOf(const NotesBlock& block) {
    return testing::blockText(block)->runs();
}

// Finds the first place where the characters occur and returns the flags of the run holding their
// first byte, or 0 if that run has none. Later occurrences and the remaining bytes are not looked
// at, so the characters passed must first occur where the test means them to.
std::uint32_t flagsAt(const AttributedString& text, std::string_view characters) {
    // Without a match this is npos, which lies past the end of every run, so the loop finds
    // nothing and the failure below is reported.
    const auto offset = text.characters().find(characters);
    for (const auto& run : text.runs()) {
        if (run.offset <= offset && offset < run.offset + run.length) {
            return run.attributes.inlinePresentationIntent.value_or(0);
        }
    }
    // Non-fatal, so the test goes on, but it is marked as failed even where the caller expects 0.
    ADD_FAILURE() << "no run holds " << characters;
    return 0;
}

TEST(NotesRenderer, InlineStylesBecomeFlags) {
    const auto blocks = NotesRenderer::render("*e* **s** `c` ~~x~~ ***both*** <i>h</i>");
    ASSERT_EQ(blocks.size(), 1u);
    // The reference points into blocks, which therefore has to outlive it.
    const AttributedString& text = *testing::blockText(blocks[0]);
    EXPECT_EQ(text.characters(), "e s c x both <i>h</i>");
    EXPECT_EQ(flagsAt(text, "e"), Intent::emphasized);
    EXPECT_EQ(flagsAt(text, "s"), Intent::stronglyEmphasized);
    EXPECT_EQ(flagsAt(text, "c"), Intent::code);
    EXPECT_EQ(flagsAt(text, "x"), Intent::strikethrough);
    // Flags are bits, so nested styles add up in one run instead of replacing each other.
    EXPECT_EQ(flagsAt(text, "both"), Intent::emphasized | Intent::stronglyEmphasized);
    EXPECT_EQ(flagsAt(text, "<i>"), Intent::inlineHTML);
    // The first space, at offset 1, lies between two styled words; neither style may spill over
    // onto it.
    EXPECT_EQ(flagsAt(text, " "), 0u);
}

TEST(NotesRenderer, SoftBreakFlagIsClearedAndHardBreakKept) {
    const auto soft = NotesRenderer::render("one\ntwo");
    // One run with default attributes shows that the line feed carries no flag of its own; a flag
    // left on it would split the text into three runs.
    EXPECT_EQ(runsOf(soft[0]).size(), 1u);
    EXPECT_EQ(runsOf(soft[0])[0].attributes, TextAttributes{});

    // A backslash at the end of a line is the other Markdown spelling of a hard break, besides two
    // trailing spaces.
    const auto hard = NotesRenderer::render("one\\\ntwo");
    EXPECT_EQ(flagsAt(*testing::blockText(hard[0]), "\n"), Intent::lineBreak);
}

// The header row gets the strong flag on top of each cell's own styles, so "*b*" ends up with two
// flags. The separators put between cells belong to no cell and stay plain, as do the cells of
// body rows.
TEST(NotesRenderer, TableHeaderCellsAreStrongButSeparatorsPlain) {
    const auto blocks = NotesRenderer::render("| a | *b* |\n|---|---|\n| 1 | 2 |");
    ASSERT_EQ(blocks.size(), 2u);
    const AttributedString& header = *testing::blockText(blocks[0]);
    EXPECT_EQ(flagsAt(header, "a"), Intent::stronglyEmphasized);
    EXPECT_EQ(flagsAt(header, "b"), Intent::stronglyEmphasized | Intent::emphasized);
    EXPECT_EQ(flagsAt(header, "│"), 0u);
    EXPECT_EQ(flagsAt(*testing::blockText(blocks[1]), "1"), 0u);
}

// Taking "[ ] " off the front shortens the text by four characters, so the runs after it have to
// move back by the same amount. If they did not, the lookup of "bold" at offset 0 would miss the
// strong run.
TEST(NotesRenderer, TaskBoxRemovalKeepsStylesOfTheRest) {
    const auto blocks = NotesRenderer::render("- [ ] **bold** step");
    ASSERT_EQ(blocks.size(), 1u);
    const AttributedString& text = *testing::blockText(blocks[0]);
    EXPECT_EQ(text.characters(), "bold step");
    EXPECT_EQ(flagsAt(text, "bold"), Intent::stronglyEmphasized);
}

// One row of the link table: links lists pairs of characters and absolute URL over all blocks in
// document order, and an empty list means that no link may be left.
struct LinkCase {
    const char* name;
    std::string markdown;
    std::vector<std::pair<std::string, std::string>> links;

    friend void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }
};

class RenderLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(RenderLinks, KeepsDropsAndDetects) {
    const auto blocks = NotesRenderer::render(GetParam().markdown);
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& block : blocks) {
        // Code blocks and rules hold no attributed text and come back as null, so they add nothing
        // to the list.
        if (const AttributedString* text = testing::blockText(block)) {
            for (auto& link : links(*text)) found.push_back(link);
        }
    }
    EXPECT_EQ(found, GetParam().links);
}

INSTANTIATE_TEST_SUITE_P(
    Notes, RenderLinks,
    ::testing::Values(
        LinkCase{"MarkdownLinkWithWordsKept",
                 "[the docs](https://example.com/docs)",
                 {{"the docs", "https://example.com/docs"}}},
        LinkCase{"FileLinkKept", "[notes](file:///tmp/notes.txt)", {{"notes", "file:///tmp/notes.txt"}}},
        LinkCase{"MailLinkDropped", "[write](mailto:a@example.com)", {}},
        LinkCase{"ScriptLinkDropped", "[click](javascript:alert(1))", {}},
        LinkCase{"RelativeLinkDropped", "[readme](docs/README.md)", {}},
        LinkCase{"MailAutolinkDropped", "<a@example.com>", {}},
        LinkCase{"AutolinkReplacedByDetection",
                 "<https://example.com/a>.",
                 {{"https://example.com/a", "https://example.com/a"}}},
        // An autolink keeps its own letters when tested for being bare, so detection takes it over and
        // ends it before the apostrophe.
        LinkCase{"AutolinkWithCapitalsIsBare",
                 "<https://Example.com/Docs'x>",
                 {{"https://Example.com/Docs", "https://Example.com/Docs"}}},
        LinkCase{"AddressTextWithOtherTargetKept",
                 "[https://example.com/a](https://other.example/b)",
                 {{"https://example.com/a", "https://other.example/b"}}},
        LinkCase{"BareAddressInParagraph",
                 "See https://example.com/x.",
                 {{"https://example.com/x", "https://example.com/x"}}},
        LinkCase{"BareAddressInHeadingAndItem",
                 "# Go to www.example.com\n\n- localhost:8080/app",
                 {{"www.example.com", "http://www.example.com"},
                  {"localhost:8080/app", "http://localhost:8080/app"}}},
        LinkCase{"BareAddressInTableCell",
                 "| site |\n|---|\n| https://example.com |",
                 {{"https://example.com", "https://example.com"}}},
        LinkCase{"NeverInsideInlineCode",
                 "`https://example.com/a` and https://example.com/b",
                 {{"https://example.com/b", "https://example.com/b"}}},
        LinkCase{"NeverInsideCodeBlock", "```\nhttps://example.com\n```", {}},
        LinkCase{"NonASCIIAround",
                 "Café « https://example.com/x » — thé 😀 www.example.org, fin",
                 {{"https://example.com/x", "https://example.com/x"},
                  {"www.example.org", "http://www.example.org"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NotesRenderer, LinksInQuoteParagraphsSurviveJoining) {
    const auto blocks = NotesRenderer::render("> see https://a.example\n>\n> and [b](https://b.example)");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(links(*testing::blockText(blocks[0])),
              (std::vector<std::pair<std::string, std::string>>{{"https://a.example", "https://a.example"},
                                                                {"b", "https://b.example"}}));
}

// Both runs have an empty block context, so nothing separates them and they end up in one
// paragraph despite their different styles. The calls go in the order append, flush, takeBlocks,
// with flush ending the paragraph still being gathered.
TEST(BlockBuilder, RunsWithoutBlockContextFormOneParagraph) {
    BlockBuilder builder;
    builder.append(MarkdownRun{"a ", 0, std::nullopt, {}});
    builder.append(MarkdownRun{"b", InlinePresentationIntent::emphasized, std::nullopt, {}});
    builder.flush();
    const auto blocks = builder.takeBlocks();
    EXPECT_THAT(describe(blocks), ElementsAre("p a b"));
}

// This path reads no Markdown, so "# " stays in the text. Several blank lines in a row, including
// ones with only spaces or tabs, make a single break, and the last line end is dropped. Line ends
// inside a paragraph are kept as they came, and the detected address stops before the "\r".
TEST(PlainParagraphs, GroupsLinesAtBlankLinesAndDetectsAddresses) {
    const auto blocks = NotesRenderer::plainParagraphs(
        "# not a heading\nline two\n\n \t\n\nsee https://example.com\r\nmore\n");
    EXPECT_THAT(describe(blocks),
                ElementsAre("p # not a heading\nline two", "p see https://example.com\r\nmore"));
    EXPECT_EQ(
        links(*testing::blockText(blocks[1])),
        (std::vector<std::pair<std::string, std::string>>{{"https://example.com", "https://example.com"}}));
    // Input with nothing but blank lines gives no blocks at all, not an empty paragraph.
    EXPECT_THAT(NotesRenderer::plainParagraphs("\n\n"), IsEmpty());
}

// The blocks differ from a in one thing each: b in depth, c only in the attributes of the same
// characters. Hashes are compared just for equal blocks, since unequal ones are allowed to
// collide.
TEST(NotesBlock, EqualityAndHashTakeEveryField) {
    const NotesBlock a{NotesBlock::ListItem{"•", 0, AttributedString("x")}};
    const NotesBlock b{NotesBlock::ListItem{"•", 1, AttributedString("x")}};
    const NotesBlock c{NotesBlock::ListItem{"•", 0, AttributedString("x", {Intent::code, std::nullopt})}};
    EXPECT_EQ(a, NotesBlock(a));
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(std::hash<NotesBlock>{}(a), std::hash<NotesBlock>{}(NotesBlock(a)));
    // The same text in another kind of block must differ too, so the kind takes part in the
    // comparison.
    EXPECT_NE(NotesBlock{NotesBlock::Paragraph{AttributedString("x")}},
              NotesBlock{NotesBlock::Quote{AttributedString("x")}});
}

}  // namespace
}  // namespace tarnwell
