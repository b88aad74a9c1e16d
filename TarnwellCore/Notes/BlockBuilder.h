#pragma once

#include <optional>
#include <set>
#include <vector>

#include "TarnwellCore/Notes/AttributedString.h"
#include "TarnwellCore/Notes/MarkdownRuns.h"
#include "TarnwellCore/Notes/NotesBlock.h"

namespace tarnwell {

// Groups the runs of one Markdown parse into display blocks. Lives for one render: fed every run in
// document order, flushed once, then its blocks are taken.
class BlockBuilder {
  public:
    void append(const MarkdownRun& run);
    void flush();
    std::vector<NotesBlock> takeBlocks() { return std::move(blocks_); }

  private:
    struct Pending {
        int key = -1;
        std::vector<BlockIntent> components;
        AttributedString text;
        std::optional<int> cell;
    };

    void emit(AttributedString text, const std::vector<BlockIntent>& components);
    void add(NotesBlock block, std::optional<int> lastContainer);

    std::vector<NotesBlock> blocks_;
    std::optional<Pending> pending_;
    // The quote or list item that produced the last block.
    std::optional<int> lastContainer_;
    // List items whose marker has been given out; later paragraphs of an item get none.
    std::set<int> markedItems_;
};

}  // namespace tarnwell
