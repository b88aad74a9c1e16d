/*
 * Hashes a notes block from the same fields its equality compares, so equal blocks hash alike. A
 * field added to a block type can be left out here without breaking that rule, but one that
 * equality ignores must not be mixed in.
 */
#include "TarnwellCore/Notes/NotesBlock.h"

#include <functional>

namespace {

struct Hasher {
    std::size_t seed;

    void mix(std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }
    void mix(const std::string& value) { mix(std::hash<std::string>{}(value)); }
    void mix(const tarnwell::AttributedString& value) { mix(std::hash<tarnwell::AttributedString>{}(value)); }

    void operator()(const tarnwell::NotesBlock::Heading& b) {
        mix(static_cast<std::size_t>(b.level));
        mix(b.text);
    }
    void operator()(const tarnwell::NotesBlock::Paragraph& b) { mix(b.text); }
    void operator()(const tarnwell::NotesBlock::ListItem& b) {
        mix(b.marker);
        mix(static_cast<std::size_t>(b.depth));
        mix(b.text);
    }
    void operator()(const tarnwell::NotesBlock::CodeBlock& b) {
        // Mixing in the presence keeps a missing language distinct from a present one.
        mix(b.language.has_value());
        if (b.language) mix(*b.language);
        mix(b.code);
    }
    void operator()(const tarnwell::NotesBlock::Quote& b) { mix(b.text); }
    void operator()(const tarnwell::NotesBlock::ThematicBreak&) {}
};

}  // namespace

std::size_t std::hash<tarnwell::NotesBlock>::operator()(const tarnwell::NotesBlock& block) const noexcept {
    // The index seeds the hash, so a paragraph and a quote with the same text start from different
    // values.
    Hasher hasher{block.value.index()};
    // Passed as an lvalue, so the visit updates this hasher's seed.
    std::visit(hasher, block.value);
    return hasher.seed;
}
