/*
 * Parses Markdown with cmark-gfm and flattens the resulting tree into styled runs.
 * parseMarkdownRuns walks the tree with an iterator that reports enter and exit for containers but
 * only enter for leaves, and passes the events to a RunCollector. The collector keeps one stack of
 * open blocks and one of open inline styles, and a text run copies the top style together with the
 * whole block stack. Both stacks rely on each enter being matched by one exit.
 */
#include "TarnwellCore/Notes/MarkdownRuns.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "TarnwellCore/Notes/InlinePresentationIntent.h"

namespace tarnwell {

namespace {

struct ParserFree {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeFree {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct IteratorFree {
    void operator()(cmark_iter* iterator) const { cmark_iter_free(iterator); }
};

// Extension node types get their numbers at registration and cannot be case labels, so they are
// recognised by type name.
bool isType(cmark_node* node, const char* typeString) {
    const char* type = cmark_node_get_type_string(node);
    return type && std::strcmp(type, typeString) == 0;
}

// The info string's first word names the language, as in "```swift title".
std::optional<std::string> languageHint(cmark_node* node) {
    int length = 0;
    int offset = 0;
    char character = 0;
    // Indented code has no fence and so no info string; it gets no hint. A blank info string gives
    // none either, so a returned hint is never empty.
    if (!cmark_node_get_fenced(node, &length, &offset, &character)) return std::nullopt;
    const char* info = cmark_node_get_fence_info(node);
    if (!info) return std::nullopt;
    std::string_view text(info);
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return std::nullopt;
    text.remove_prefix(begin);
    return std::string(text.substr(0, text.find_first_of(" \t")));
}

// Each entry holds the full style in force at that depth, not just what its element adds. Strong
// text inside emphasis has flags 1 | 2 = 3, and popping one entry restores the outer style.
struct InlineState {
    std::uint32_t flags = 0;
    std::optional<URL> link;
};

// An open block element; children counts list items of a list and cells of a table row.
struct Frame {
    // Not owned; it stays valid because the document outlives the collector's use of it.
    cmark_node* node;
    std::optional<BlockIntent> intent;
    int children = 0;
};

class RunCollector {
  public:
    void enterBlock(cmark_node* node) {
        // The intent is worked out before the push, while the top of the stack is still the
        // parent. Nodes without an intent get a frame too, so that exitBlock always has a matching
        // one to remove.
        Frame frame{node, intentFor(node)};
        frames_.push_back(std::move(frame));
    }

    void exitBlock() { frames_.pop_back(); }

    // A leaf block is one run with its own intent in front of the enclosing context.
    void leafBlock(BlockIntent intent, std::string characters, std::uint32_t flags) {
        // cmark sends no exit event for these leaves, so no frame is pushed; the intent goes
        // straight into the copied context. Inline styles do not apply here.
        MarkdownRun run{std::move(characters), flags, std::nullopt, context()};
        // Drawn from the same counter as in intentFor, which keeps identities unique across both
        // kinds of block.
        intent.identity = nextIdentity_++;
        run.blockContext.insert(run.blockContext.begin(), std::move(intent));
        runs_.push_back(std::move(run));
    }

    void enterInline(std::uint32_t addedFlags, std::optional<URL> link, bool replacesLink) {
        InlineState state = inlines_.empty() ? InlineState{} : inlines_.back();
        state.flags |= addedFlags;
        // Emphasis and images pass false and keep the enclosing link, so styled words inside a
        // link stay linked. A link element passes true even when its target did not parse, which
        // leaves its text without a link.
        if (replacesLink) state.link = std::move(link);
        inlines_.push_back(std::move(state));
    }

    void exitInline() {
        if (!inlines_.empty()) inlines_.pop_back();
    }

    void text(std::string characters, std::uint32_t addedFlags = 0) {
        // Text outside any inline element has an empty stack and gets plain styling. The added
        // flags apply to this run alone and do not reach the text after it.
        const InlineState state = inlines_.empty() ? InlineState{} : inlines_.back();
        runs_.push_back(MarkdownRun{std::move(characters), state.flags | addedFlags, state.link, context()});
    }

    std::vector<MarkdownRun> takeRuns() { return std::move(runs_); }

  private:
    // Must run once per node, since it advances the parent's child count and uses up an identity.
    std::optional<BlockIntent> intentFor(cmark_node* node) {
        Frame* parent = frames_.empty() ? nullptr : &frames_.back();
        BlockIntent intent;
        switch (cmark_node_get_type(node)) {
            case CMARK_NODE_BLOCK_QUOTE:
                intent.kind = BlockIntent::Kind::blockQuote;
                break;
            case CMARK_NODE_LIST:
                intent.kind = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST
                                  ? BlockIntent::Kind::orderedList
                                  : BlockIntent::Kind::unorderedList;
                break;
            case CMARK_NODE_ITEM: {
                intent.kind = BlockIntent::Kind::listItem;
                // The count before the increment is the item's index. An ordered list starting at
                // 3 numbers its items 3 + 0, 3 + 1 and so on, while items of an unordered list
                // count from 1.
                const int index = parent ? parent->children++ : 0;
                const bool ordered = parent && cmark_node_get_list_type(parent->node) == CMARK_ORDERED_LIST;
                intent.ordinal = (ordered ? cmark_node_get_list_start(parent->node) : 1) + index;
                break;
            }
            case CMARK_NODE_PARAGRAPH:
                intent.kind = BlockIntent::Kind::paragraph;
                break;
            case CMARK_NODE_HEADING:
                intent.kind = BlockIntent::Kind::header;
                intent.level = cmark_node_get_heading_level(node);
                break;
            default:
                if (isType(node, "table")) {
                    intent.kind = BlockIntent::Kind::table;
                    intent.columnCount = cmark_gfm_extensions_get_table_columns(node);
                } else if (isType(node, "table_header")) {
                    intent.kind = BlockIntent::Kind::tableHeaderRow;
                } else if (isType(node, "table_row")) {
                    intent.kind = BlockIntent::Kind::tableRow;
                } else if (isType(node, "table_cell")) {
                    intent.kind = BlockIntent::Kind::tableCell;
                    // Each row has its own frame, so cell indexes start again at 0 in every row.
                    intent.columnIndex = parent ? parent->children++ : 0;
                } else {
                    // The document itself, and block kinds the notes never enable.
                    return std::nullopt;
                }
        }
        intent.identity = nextIdentity_++;
        return intent;
    }

    std::vector<BlockIntent> context() const {
        std::vector<BlockIntent> result;
        // Walking from the top of the stack puts the innermost block first. A paragraph in a list
        // item in a quote gives paragraph, listItem, the list, then blockQuote.
        for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame) {
            if (frame->intent) result.push_back(*frame->intent);
        }
        return result;
    }

    std::vector<Frame> frames_;
    std::vector<InlineState> inlines_;
    std::vector<MarkdownRun> runs_;
    // Starting at 1 keeps the default identity 0 of a BlockIntent distinct from the first one
    // handed out.
    int nextIdentity_ = 1;
};

cmark_syntax_extension* extension(const char* name) {
    // Registration changes state shared by the whole process, so it happens once, and concurrent
    // first callers wait for it before looking up a name.
    static std::once_flag registered;
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
    return cmark_find_syntax_extension(name);
}

std::string literal(cmark_node* node) {
    // A null literal becomes an empty string, since a std::string must not be built from a null
    // pointer.
    const char* text = cmark_node_get_literal(node);
    return text ? std::string(text) : std::string();
}

}  // namespace

std::optional<std::vector<MarkdownRun>> parseMarkdownRuns(std::string_view markdown) {
    // Notes never enable the tasklist extension: task boxes are read from the item's text by the
    // renderer, which keeps the brackets as text where they do not form a box.
    std::unique_ptr<cmark_parser, ParserFree> parser(
        cmark_parser_new(CMARK_OPT_DEFAULT | CMARK_OPT_VALIDATE_UTF8));
    if (!parser) return std::nullopt;
    // Extensions have to be attached before any text is fed, because block parsing starts during
    // feeding. One that is not found is skipped, and its syntax then stays ordinary text.
    for (const char* name : {"table", "strikethrough"}) {
        if (cmark_syntax_extension* ext = extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), ext);
    }
    cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
    std::unique_ptr<cmark_node, NodeFree> document(cmark_parser_finish(parser.get()));
    if (!document) return std::nullopt;

    // Declared after the document so that it is destroyed first; the iterator points into the
    // tree.
    std::unique_ptr<cmark_iter, IteratorFree> iterator(cmark_iter_new(document.get()));
    if (!iterator) return std::nullopt;

    RunCollector collector;
    cmark_event_type event;
    while ((event = cmark_iter_next(iterator.get())) != CMARK_EVENT_DONE) {
        cmark_node* node = cmark_iter_get_node(iterator.get());
        const bool entering = event == CMARK_EVENT_ENTER;
        const cmark_node_type type = cmark_node_get_type(node);
        switch (type) {
            case CMARK_NODE_TEXT:
                collector.text(literal(node));
                break;
            case CMARK_NODE_SOFTBREAK:
                // A soft break shows as a space and a hard break as a newline; the flag lets later
                // code tell them from typed characters.
                collector.text(" ", InlinePresentationIntent::softBreak);
                break;
            case CMARK_NODE_LINEBREAK:
                collector.text("\n", InlinePresentationIntent::lineBreak);
                break;
            case CMARK_NODE_CODE:
                collector.text(literal(node), InlinePresentationIntent::code);
                break;
            case CMARK_NODE_HTML_INLINE:
                collector.text(literal(node), InlinePresentationIntent::inlineHTML);
                break;
            case CMARK_NODE_EMPH:
            case CMARK_NODE_STRONG:
            case CMARK_NODE_LINK:
            case CMARK_NODE_IMAGE:
                // Every enter below pushes exactly one entry, even where it adds no style, so a
                // single pop serves all four kinds.
                if (!entering) {
                    collector.exitInline();
                } else if (type == CMARK_NODE_EMPH) {
                    collector.enterInline(InlinePresentationIntent::emphasized, std::nullopt, false);
                } else if (type == CMARK_NODE_STRONG) {
                    collector.enterInline(InlinePresentationIntent::stronglyEmphasized, std::nullopt, false);
                } else if (type == CMARK_NODE_LINK) {
                    const char* url = cmark_node_get_url(node);
                    collector.enterInline(0, URL::parse(url ? url : ""), true);
                } else {
                    // An image shows its description as text.
                    collector.enterInline(0, std::nullopt, false);
                }
                break;
            case CMARK_NODE_CODE_BLOCK: {
                BlockIntent intent;
                intent.kind = BlockIntent::Kind::codeBlock;
                intent.languageHint = languageHint(node);
                collector.leafBlock(std::move(intent), literal(node), 0);
                break;
            }
            case CMARK_NODE_HTML_BLOCK: {
                // Raw HTML is never interpreted: it shows as written, as a paragraph of its own.
                BlockIntent intent;
                intent.kind = BlockIntent::Kind::paragraph;
                collector.leafBlock(std::move(intent), literal(node), InlinePresentationIntent::blockHTML);
                break;
            }
            case CMARK_NODE_THEMATIC_BREAK: {
                BlockIntent intent;
                intent.kind = BlockIntent::Kind::thematicBreak;
                // The run has no characters; its block context alone carries the break.
                collector.leafBlock(std::move(intent), std::string(), 0);
                break;
            }
            default:
                // The type's class bits tell inline from block for extension nodes as well. An
                // inline kind other than strikethrough still pushes an entry with no flags, which
                // keeps its exit balanced.
                if ((type & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE) {
                    const std::uint32_t flags =
                        isType(node, "strikethrough") ? InlinePresentationIntent::strikethrough : 0;
                    if (entering) {
                        collector.enterInline(flags, std::nullopt, false);
                    } else {
                        collector.exitInline();
                    }
                } else if (entering) {
                    collector.enterBlock(node);
                } else {
                    collector.exitBlock();
                }
        }
    }
    return collector.takeRuns();
}

}  // namespace tarnwell
