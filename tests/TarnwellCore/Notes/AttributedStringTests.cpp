/*
 * Checks that edits to an attributed string keep its runs as few and as long as possible, and that
 * links change without disturbing other attributes.
 */
#include <gtest/gtest.h>

#include "TarnwellCore/Notes/AttributedString.h"
#include "TarnwellCore/Notes/InlinePresentationIntent.h"

namespace tarnwell {
namespace {

const TextAttributes bold{InlinePresentationIntent::stronglyEmphasized, std::nullopt};

TEST(AttributedString, KeepsRunsMaximal) {
    AttributedString a;
    a.append("ab");
    // Empty text adds no run, so "ab" and "cd" still join into one plain run beside the bold one.
    a.append("");
    a.append("cd");
    a.append("EF", bold);
    EXPECT_EQ(a.runs().size(), 2u);
    EXPECT_EQ(a, [] {
        AttributedString b("abcd");
        b.append("EF", bold);
        return b;
    }());
}

TEST(AttributedString, SetLinkSplitsAndMergesRunsKeepingOtherAttributes) {
    AttributedString text("ab");
    text.append("CD", bold);
    const auto url = URL::parse("https://a.example");
    // Covers "b" and "C", giving the runs a, b, C and D. By link alone there are three ranges,
    // because "bC" shares one URL.
    text.setLink(1, 2, url);
    ASSERT_EQ(text.runs().size(), 4u);
    EXPECT_EQ(text.runs()[1], (AttributedString::Run{1, 1, TextAttributes{std::nullopt, url}}));
    EXPECT_EQ(text.runs()[2], (AttributedString::Run{
                                  2, 1, TextAttributes{InlinePresentationIntent::stronglyEmphasized, url}}));
    ASSERT_EQ(text.linkRanges().size(), 3u);
    EXPECT_EQ(text.linkRanges()[1].length, 2u);

    text.setLink(0, 4, std::nullopt);
    AttributedString expected("ab");
    expected.append("CD", bold);
    EXPECT_EQ(text, expected);
}

TEST(AttributedString, RemovesPrefixAndSuffixAcrossRuns) {
    AttributedString text("ab");
    text.append("CD", bold);
    text.append("\n\n");
    // Removes "ab" and the "C" of the bold run, leaving "D" and two line breaks.
    text.removePrefix(3);
    text.removeSuffix(2);
    EXPECT_EQ(text, AttributedString("D", bold));
}

}  // namespace
}  // namespace tarnwell
