#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/Support/URL.h"

namespace tarnwell {

// One block element that encloses a run of parsed Markdown.
struct BlockIntent {
    enum class Kind {
        paragraph,
        header,
        orderedList,
        unorderedList,
        listItem,
        codeBlock,
        blockQuote,
        thematicBreak,
        table,
        tableHeaderRow,
        tableRow,
        tableCell,
    };

    Kind kind = Kind::paragraph;
    // Shared by every run of one block element and by nothing else in the same parse.
    int identity = 0;
    int level = 0;                            // header
    int ordinal = 0;                          // listItem
    std::optional<std::string> languageHint;  // codeBlock
    int columnCount = 0;                      // table
    int columnIndex = 0;                      // tableCell
};

// A stretch of parsed Markdown with one inline styling, one link and one block context.
struct MarkdownRun {
    std::string characters;
    std::uint32_t inlineFlags = 0;  // InlinePresentationIntent bits
    std::optional<URL> link;
    std::vector<BlockIntent> blockContext;  // innermost first
};

// Parses CommonMark with pipe tables and strikethrough into runs in document order; nullopt when the
// parser cannot run at all. Relative link targets stay relative; a target that is no URL gives no link.
std::optional<std::vector<MarkdownRun>> parseMarkdownRuns(std::string_view markdown);

}  // namespace tarnwell
