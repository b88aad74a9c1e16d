/*
 * Feeds raw terminal output to TerminalText::clean and compares what comes back with the text a
 * reader should be left with. Each row of a single table pairs an input with its expected output
 * and a name, and one loop runs through them, so a further rule needs only a further row.
 */
#include <gtest/gtest.h>

#include <string>

#include "TarnwellCore/Commands/TerminalText.h"

namespace tarnwell {
namespace {

struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(TerminalText, CleansControlSequencesAndRedraws) {
    const std::string ESC = "\x1b";
    // A carriage return throws away what its line held so far, so "a\nb\rc" becomes "a\nc" and the
    // first line stays. Returns directly before a line feed belong to the line end instead, which
    // is why "x\r\r\r\ny" keeps its x.
    const Case cases[] = {
        {"plain text unchanged", "hello, wörld ✓\tx\n", "hello, wörld ✓\tx\n"},
        {"colours", ESC + "[31mred" + ESC + "[0m", "red"},
        {"private CSI", "a" + ESC + "[?25lb" + ESC + "[?1049h", "ab"},
        {"CSI cut at the end", "a" + ESC + "[", "a"},
        {"CSI without final", "a" + ESC + "[12;3", "a"},
        {"OSC title ended by BEL", ESC + "]0;title\x07text", "text"},
        {"OSC hyperlink", ESC + "]8;;https://x.test" + ESC + "\\link" + ESC + "]8;;" + ESC + "\\", "link"},
        {"OSC without terminator", "keep" + ESC + "]0;title and the rest", "keep"},
        {"OSC ended by U+FFFD", ESC + "]0;ti\uFFFDafter", "after"},
        {"ESC inside OSC that is no terminator", ESC + "]0;a" + ESC + "b\x07" + "c", "c"},
        {"DCS SOS PM APC",
         ESC + "Pq#0\x07" + "a" + ESC + "Xs\x07" + "b" + ESC + "^p\x07" + "c" + ESC + "_a\x07" + "d", "abcd"},
        {"charset designation", ESC + "(Bx", "x"},
        {"save cursor", ESC + "7x", "x"},
        {"ESC swallows a line feed", "a" + ESC + "\nb", "ab"},
        {"intermediates run to the end", "a" + ESC + "( ", "a"},
        {"lone ESC at the end", "a" + ESC, "a"},
        {"one-scalar CSI", "\u009b31mred", "red"},
        {"one-scalar CSI at the end", "a\u009b", "a"},
        {"one-scalar OSC ended by ST", "\u009d0;t\u009cx", "x"},
        {"C0 and DEL dropped, TAB kept", "a\x07" + std::string(1, '\0') + "b\x7f\tc", "ab\tc"},
        {"C1 dropped", "a\u0085b", "ab"},
        {"progress redraws", "10%\r50%\r100%\n", "100%\n"},
        {"CR LF", "line\r\nnext\r\n", "line\nnext\n"},
        {"several CRs at line end", "x\r\r\r\ny", "x\ny"},
        {"CR inside last line", "a\nb\rc", "a\nc"},
        {"empty", "", ""},
        {"only newlines", "\n\n", "\n\n"},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed name tells which
    // row failed.
    for (const auto& c : cases) EXPECT_EQ(TerminalText::clean(c.input), c.expected) << c.name;
}

}  // namespace
}  // namespace tarnwell
