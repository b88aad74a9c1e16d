/*
 * Turns a sequence of styled Markdown runs into the blocks of the notes view. append() collects
 * runs of the same element in one pending text, and a run of another element makes flush() finish
 * that text and pass it on through emit() or straight to add(). The last block stays pending until
 * flush() is called after the final run. Two pieces of state outlast a block: the list items that
 * already have a marker, and the container of the last block, which lets paragraphs of one quote
 * join.
 */
#include "TarnwellCore/Notes/BlockBuilder.h"

#include <algorithm>
#include <string>

#include "TarnwellCore/Notes/InlinePresentationIntent.h"
#include "TarnwellCore/Notes/LinkDetection.h"
#include "TarnwellCore/Notes/LinkSanitizing.h"
#include "TarnwellCore/Notes/NotesRenderer.h"

namespace tarnwell {

namespace {

using Kind = BlockIntent::Kind;

// Between the cells of a table row.
constexpr std::string_view cellSeparator = " \u2502 ";

// Block contexts run from the innermost intent outwards, so the first match is the innermost one.
// The pointer leads into the given vector and is valid only as long as that is unchanged.
const BlockIntent* firstIntent(const std::vector<BlockIntent>& components,
                               std::initializer_list<Kind> kinds) {
    const auto found = std::find_if(components.begin(), components.end(), [&](const BlockIntent& intent) {
        return std::find(kinds.begin(), kinds.end(), intent.kind) != kinds.end();
    });
    return found == components.end() ? nullptr : &*found;
}

// A count of zero or less adds nothing, so callers can pass a column difference unchecked.
void appendSeparators(AttributedString& text, int count) {
    for (int i = 0; i < count; ++i) text.append(cellSeparator);
}

void removeTrailingLineFeeds(AttributedString& text) {
    const std::string& characters = text.characters();
    const auto kept = characters.find_last_not_of('\n');
    // For "ab\n\n" the last kept index is 1, so 4 - 1 - 1 = 2 bytes go. A text of line feeds alone
    // is emptied.
    text.removeSuffix(kept == std::string::npos ? characters.size() : characters.size() - kept - 1);
}

std::string withoutTrailingLineFeeds(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

void BlockBuilder::append(const MarkdownRun& run) {
    const std::vector<BlockIntent>& components = run.blockContext;
    const BlockIntent* rowIntent = firstIntent(components, {Kind::tableHeaderRow, Kind::tableRow});
    // A whole table row, all its cells, is one block; any other element is keyed by its innermost intent.
    const int key = rowIntent ? rowIntent->identity : components.empty() ? -1 : components.front().identity;

    // Neighbouring runs without any block context share the key -1 and so form one block.
    if (!pending_ || pending_->key != key) {
        flush();
        pending_ = Pending{key, components, AttributedString(), std::nullopt};
    }

    // A soft break becomes a line feed below and is no style of its own; left in, it would split
    // the text into needless runs.
    std::uint32_t flags = run.inlineFlags & ~InlinePresentationIntent::softBreak;
    if (rowIntent && rowIntent->kind == Kind::tableHeaderRow)
        flags |= InlinePresentationIntent::stronglyEmphasized;
    TextAttributes attributes;
    // Zero flags are stored as no intent, so plain text has the same attributes as text appended
    // without any and merges with it.
    if (flags != 0) attributes.inlinePresentationIntent = flags;
    attributes.link = run.link;

    if (rowIntent) {
        if (const BlockIntent* cell = firstIntent(components, {Kind::tableCell})) {
            const int column = cell->columnIndex;
            // A row whose first text is in column 2 starts with two separators, which keeps the
            // empty cells visible. Going from column 2 to 3 adds one, and a further run in the
            // same cell adds none.
            appendSeparators(pending_->text, pending_->cell ? column - *pending_->cell : column);
            pending_->cell = column;
        }
    }

    const bool softBreak = (run.inlineFlags & InlinePresentationIntent::softBreak) != 0;
    pending_->text.append(softBreak ? std::string_view("\n") : std::string_view(run.characters), attributes);
}

void BlockBuilder::flush() {
    if (!pending_) return;
    Pending pending = std::move(*pending_);
    pending_.reset();

    // A copy, because a code block below still needs the text as it was collected.
    AttributedString text = pending.text;
    if (pending.cell) {
        // A row with fewer cells than the table has columns still shows every separator.
        if (const BlockIntent* table = firstIntent(pending.components, {Kind::table})) {
            // With 4 columns and the last text in column 1, 4 - 1 - 1 = 2 separators are added.
            appendSeparators(text, table->columnCount - 1 - *pending.cell);
        }
    }
    removeTrailingLineFeeds(text);
    NotesRenderer::sanitizeLinks(text);
    NotesRenderer::detectLinks(text);

    if (pending.components.empty()) {
        emit(std::move(text), pending.components);
        return;
    }
    const BlockIntent& innermost = pending.components.front();
    // Only the innermost intent counts here, so a code block inside a list item becomes a plain
    // code block without marker or depth. These direct cases also clear the last container, so
    // quote text that follows starts a new quote.
    switch (innermost.kind) {
        case Kind::header:
            add(NotesBlock{NotesBlock::Heading{innermost.level, std::move(text)}}, std::nullopt);
            return;
        case Kind::codeBlock: {
            std::optional<std::string> language = innermost.languageHint;
            if (language && language->empty()) language.reset();
            // The code is the text as collected: links and separators are no part of it.
            add(NotesBlock{NotesBlock::CodeBlock{std::move(language),
                                                 withoutTrailingLineFeeds(pending.text.characters())}},
                std::nullopt);
            return;
        }
        case Kind::thematicBreak:
            add(NotesBlock{NotesBlock::ThematicBreak{}}, std::nullopt);
            return;
        default:
            emit(std::move(text), pending.components);
    }
}

void BlockBuilder::emit(AttributedString text, const std::vector<BlockIntent>& components) {
    // Table rows are settled before containers are looked for, so a row inside a quote or list
    // item is still a paragraph.
    if (components.empty() || firstIntent(components, {Kind::tableHeaderRow, Kind::tableRow})) {
        add(NotesBlock{NotesBlock::Paragraph{std::move(text)}}, std::nullopt);
        return;
    }
    // The innermost container wins: a quote inside a list item renders as a quote, a list inside a quote
    // as list items.
    const BlockIntent* container = firstIntent(components, {Kind::blockQuote, Kind::listItem});
    if (!container) {
        add(NotesBlock{NotesBlock::Paragraph{std::move(text)}}, std::nullopt);
        return;
    }

    if (container->kind == Kind::listItem) {
        const auto lists = std::count_if(components.begin(), components.end(), [](const BlockIntent& intent) {
            return intent.kind == Kind::orderedList || intent.kind == Kind::unorderedList;
        });
        // The count includes the item's own list: an item in a list within a list counts 2 and
        // gets depth 1. The lower bound covers an item without any list around it.
        const int depth = std::max(0, static_cast<int>(lists) - 1);
        // The intent just outside the item is its list, which decides between number and bullet.
        const auto next = std::next(components.begin(), (container - components.data()) + 1);
        const bool ordered = next != components.end() && next->kind == Kind::orderedList;

        std::string marker;
        // The insertion succeeds only the first time an item is seen, so its later paragraphs keep
        // an empty marker. A task marker takes precedence over the number or bullet.
        if (markedItems_.insert(container->identity).second) {
            if (std::optional<std::string> task = NotesRenderer::taskMarker(text)) {
                marker = std::move(*task);
            } else if (ordered) {
                marker = std::to_string(container->ordinal) + ".";
            } else {
                marker = "\u2022";
            }
        }
        add(NotesBlock{NotesBlock::ListItem{std::move(marker), depth, std::move(text)}}, container->identity);
        return;
    }

    // A further paragraph of the same quote is joined to the previous block after a blank line.
    // This works only while that quote is still the last block.
    if (lastContainer_ == container->identity && !blocks_.empty()) {
        if (auto* quote = std::get_if<NotesBlock::Quote>(&blocks_.back().value)) {
            quote->text.append("\n\n");
            quote->text.append(text);
            return;
        }
    }
    add(NotesBlock{NotesBlock::Quote{std::move(text)}}, container->identity);
}

void BlockBuilder::add(NotesBlock block, std::optional<int> lastContainer) {
    blocks_.push_back(std::move(block));
    // Set with each block, even to none, so that it always describes the last entry of blocks_.
    lastContainer_ = lastContainer;
}

}  // namespace tarnwell
