/*
 * Gives each kind of event its JSON form and its hash. The type text comes from a table indexed by
 * the variant's active alternative, and the writer puts the comment or commit beside it. The
 * reader compares against its own literals, so a new alternative needs a table entry and a reader
 * branch, plus a place in the writer and the hash if it carries data.
 */
#include "TarnwellCore/Model/WatchEventKind.h"

#include <array>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/Model/Hashing.h"

namespace tarnwell {

namespace {

// Indexed by the variant's alternatives, in declaration order.
constexpr std::array<std::string_view, std::variant_size_v<WatchEventKind::Value>> typeTexts = {
    "comment", "comment_edited", "conflicts", "checks_failed", "checks_passed", "merged", "closed",
};

}  // namespace

std::string_view WatchEventKind::type() const {
    // ChecksFailed, for example, is the fourth alternative, so index 3 gives "checks_failed".
    // Reordering the variant means reordering the table; a text left out at its end would still
    // compile, as an empty view.
    return typeTexts[value.index()];
}

// The pointer leads into this object's own variant, so it must not be used after the kind is
// destroyed or given another value.
const PRComment* WatchEventKind::comment() const {
    if (const auto* c = std::get_if<Comment>(&value)) return &c->comment;
    if (const auto* c = std::get_if<CommentEdited>(&value)) return &c->comment;
    return nullptr;
}

JSONValue toJSON(const WatchEventKind& kind, DateStyle style) {
    JSONObjectWriter w(style);
    w.set("type", kind.type());
    if (const auto* comment = kind.comment()) w.set("comment", *comment);
    if (const auto* checks = std::get_if<WatchEventKind::ChecksFailed>(&kind.value)) {
        w.setIfPresent("commit", checks->commit);
    }
    if (const auto* checks = std::get_if<WatchEventKind::ChecksPassed>(&kind.value)) {
        w.setIfPresent("commit", checks->commit);
    }
    return w.build();
}

// Only the keys of the case named by "type" are read; a stray "comment" on a merged event is ignored.
template <>
WatchEventKind fromJSON<WatchEventKind>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    const auto type = r.required<std::string>("type");
    if (type == "comment") return WatchEventKind::Comment{r.required<PRComment>("comment")};
    if (type == "comment_edited") return WatchEventKind::CommentEdited{r.required<PRComment>("comment")};
    if (type == "conflicts") return WatchEventKind::Conflicts{};
    // The commit is optional in both check cases, so an object with nothing but its type still
    // decodes.
    if (type == "checks_failed") return WatchEventKind::ChecksFailed{r.optional<std::string>("commit")};
    if (type == "checks_passed") return WatchEventKind::ChecksPassed{r.optional<std::string>("commit")};
    if (type == "merged") return WatchEventKind::Merged{};
    if (type == "closed") return WatchEventKind::Closed{};
    try {
        coding::throwUnknownName(type);
    } catch (DecodingError& error) {
        // Caught by reference, so the key is added to the error in flight and the bare throw
        // passes on that same object.
        error.prependKey("type");
        throw;
    }
}

}  // namespace tarnwell

std::size_t std::hash<tarnwell::WatchEventKind>::operator()(
    const tarnwell::WatchEventKind& kind) const noexcept {
    // Starting from the index keeps cases with equal contents apart: merged from closed, or failed
    // from passed checks on one commit.
    std::size_t seed = kind.value.index();
    if (const auto* comment = kind.comment()) tarnwell::hashField(seed, *comment);
    if (const auto* checks = std::get_if<tarnwell::WatchEventKind::ChecksFailed>(&kind.value)) {
        tarnwell::hashField(seed, checks->commit);
    }
    if (const auto* checks = std::get_if<tarnwell::WatchEventKind::ChecksPassed>(&kind.value)) {
        tarnwell::hashField(seed, checks->commit);
    }
    return seed;
}
