/*
 * Checks two pure layout rules for notes: the gap between two neighbouring blocks, and the indents
 * of a list by nesting depth. Small builders make one block of each kind with next to no content,
 * so the kinds of the pair decide the expected gap.
 */
#include <gtest/gtest.h>

#include "Tarnwell/AppModel/Common/NotesSpacing.h"

namespace tarnwell {
namespace {

NotesBlock paragraph() {
    return {NotesBlock::Paragraph{}};
}
NotesBlock heading() {
    return {NotesBlock::Heading{}};
}
NotesBlock item() {
    return {NotesBlock::ListItem{"•", 0, {}}};
}
NotesBlock code() {
    return {NotesBlock::CodeBlock{}};
}
NotesBlock quote() {
    return {NotesBlock::Quote{}};
}
NotesBlock rule() {
    return {NotesBlock::ThematicBreak{}};
}

TEST(NotesSpacingTests, GapsBetweenBlocks) {
    struct Case {
        const char* name;
        NotesBlock previous;
        NotesBlock next;
        NotesGap gap;
    };
    // A heading as the next block gives 10 after a paragraph, an item or another heading, and two
    // items sit closest at 3. The flag depends on the pair, not on the code block alone: true for
    // paragraph then code, false for quote then code.
    const Case cases[] = {
        {"list item, list item", item(), item(), {3, false}},
        {"list item, paragraph", item(), paragraph(), {8, false}},
        {"paragraph, heading", paragraph(), heading(), {10, false}},
        {"list item, heading", item(), heading(), {10, false}},
        {"heading, heading", heading(), heading(), {10, false}},
        {"paragraph, code block", paragraph(), code(), {8, true}},
        {"list item, rule", item(), rule(), {8, true}},
        {"quote, code block", quote(), code(), {8, false}},
        {"code block, paragraph", code(), paragraph(), {8, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NotesSpacing::gap(c.previous, c.next), c.gap);
    }
}

TEST(NotesSpacingTests, ListIndentsGrowWithDepth) {
    EXPECT_EQ(NotesSpacing::listMarkerIndent(0), 0);
    EXPECT_EQ(NotesSpacing::listTextIndent(0), 22);
    EXPECT_EQ(NotesSpacing::listMarkerIndent(2), 32);
    // Text starts 22 past its marker at both depths: 0 to 22, and 32 to 54.
    EXPECT_EQ(NotesSpacing::listTextIndent(2), 54);
}

}  // namespace
}  // namespace tarnwell
