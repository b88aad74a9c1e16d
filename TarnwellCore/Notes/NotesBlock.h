#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "TarnwellCore/Notes/AttributedString.h"

namespace tarnwell {

// One display block of rendered notes, in the order the notes view draws them.
struct NotesBlock {
    struct Heading {
        int level = 1;
        AttributedString text;
        friend bool operator==(const Heading&, const Heading&) = default;
    };
    // A paragraph, one table row, or text outside any recognised container.
    struct Paragraph {
        AttributedString text;
        friend bool operator==(const Paragraph&, const Paragraph&) = default;
    };
    // One paragraph of a list item; later paragraphs of the same item have an empty marker.
    struct ListItem {
        std::string marker;
        int depth = 0;
        AttributedString text;
        friend bool operator==(const ListItem&, const ListItem&) = default;
    };
    struct CodeBlock {
        std::optional<std::string> language;  // never empty when present
        std::string code;
        friend bool operator==(const CodeBlock&, const CodeBlock&) = default;
    };
    // All consecutive paragraphs of one block quote.
    struct Quote {
        AttributedString text;
        friend bool operator==(const Quote&, const Quote&) = default;
    };
    struct ThematicBreak {
        friend bool operator==(const ThematicBreak&, const ThematicBreak&) = default;
    };

    std::variant<Heading, Paragraph, ListItem, CodeBlock, Quote, ThematicBreak> value;

    friend bool operator==(const NotesBlock&, const NotesBlock&) = default;
};

}  // namespace tarnwell

template <>
struct std::hash<tarnwell::NotesBlock> {
    std::size_t operator()(const tarnwell::NotesBlock& block) const noexcept;
};
