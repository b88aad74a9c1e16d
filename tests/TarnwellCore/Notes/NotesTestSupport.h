/*
 * Reduces rendered notes to plain strings and pairs, so that tests can compare them with literals
 * and a failure prints something readable. links and blockText work together to reach the links
 * inside a block, while describe flattens a block, or a list of them, without showing styles or
 * links.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "TarnwellCore/Notes/AttributedString.h"
#include "TarnwellCore/Notes/NotesBlock.h"

namespace tarnwell::testing {

// The linked stretches of a text as (characters, absolute URL) pairs, in order.
inline std::vector<std::pair<std::string, std::string>> links(const AttributedString& text) {
    std::vector<std::pair<std::string, std::string>> result;
    for (const auto& range : text.linkRanges()) {
        // Ranges without a link are skipped, so the result holds linked text only.
        if (range.link)
            result.emplace_back(text.characters(range.offset, range.length), range.link->absoluteString());
    }
    return result;
}

// Gives a pointer into the block, valid only as long as the block lives unchanged, or null for
// kinds without attributed text, such as code.
inline const AttributedString* blockText(const NotesBlock& block) {
    if (auto* b = std::get_if<NotesBlock::Heading>(&block.value)) return &b->text;
    if (auto* b = std::get_if<NotesBlock::Paragraph>(&block.value)) return &b->text;
    if (auto* b = std::get_if<NotesBlock::ListItem>(&block.value)) return &b->text;
    if (auto* b = std::get_if<NotesBlock::Quote>(&block.value)) return &b->text;
    return nullptr;
}

// A one-line picture of a block: kind, payload and plain characters.
inline std::string describe(const NotesBlock& block) {
    if (auto* b = std::get_if<NotesBlock::Heading>(&block.value)) {
        return "h" + std::to_string(b->level) + " " + b->text.characters();
    }
    if (auto* b = std::get_if<NotesBlock::Paragraph>(&block.value)) return "p " + b->text.characters();
    if (auto* b = std::get_if<NotesBlock::ListItem>(&block.value)) {
        return "li[" + b->marker + "," + std::to_string(b->depth) + "] " + b->text.characters();
    }
    if (auto* b = std::get_if<NotesBlock::CodeBlock>(&block.value)) {
        // "-" marks a code block without a language, so it reads differently from one whose
        // language is empty.
        return "code(" + b->language.value_or("-") + ") " + b->code;
    }
    if (auto* b = std::get_if<NotesBlock::Quote>(&block.value)) return "quote " + b->text.characters();
    // Every kind not matched above ends here, so a new kind of block would read as "hr" until it
    // gets a branch of its own.
    return "hr";
}

inline std::vector<std::string> describe(const std::vector<NotesBlock>& blocks) {
    std::vector<std::string> result;
    for (const auto& block : blocks) result.push_back(describe(block));
    return result;
}

}  // namespace tarnwell::testing
