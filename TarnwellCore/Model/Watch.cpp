/*
 * Writes a watch as JSON, reads it back and hashes it, and holds the size check for notes. Writer
 * and reader share their keys, and the reader fills in the later fields when they are missing.
 * Neither of them calls checkNotesSize, so code that accepts new notes has to call it itself, and
 * stored notes over the limit still read.
 */
#include "TarnwellCore/Model/Watch.h"

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/JSON/URLCoding.h"
#include "TarnwellCore/Model/Hashing.h"
#include "TarnwellCore/Model/WatchError.h"

namespace tarnwell {

void Watch::checkNotesSize(std::string_view markdown) {
    // Exactly 65536 bytes pass and 65537 throw. Bytes are counted, not characters, so notes with
    // accented letters reach the limit sooner.
    if (markdown.size() > maxNotesBytes) {
        throw WatchError::notesTooLarge(static_cast<std::int64_t>(markdown.size()),
                                        static_cast<std::int64_t>(maxNotesBytes));
    }
}

JSONValue toJSON(const Watch& watch, DateStyle style) {
    JSONObjectWriter w(style);
    w.set("id", watch.id);
    w.set("key", watch.key);
    w.set("nodeID", watch.nodeID);
    w.set("url", watch.url);
    w.set("title", watch.title);
    w.set("createdAt", watch.createdAt);
    w.set("notes", watch.notes);
    // A std::set of UTF-8 texts iterates in code point order, so equal watches write identical text.
    w.set("seenCommentIDs", watch.seenCommentIDs);
    w.set("commentDigests", watch.commentDigests);
    w.set("state", watch.state);
    w.setIfPresent("endedAt", watch.endedAt);
    w.set("commands", watch.commands);
    w.set("hasConflicts", watch.hasConflicts);
    w.setIfPresent("checks", watch.checks);
    return w.build();
}

// "commands", "hasConflicts", "commentDigests", "checks" and "endedAt" came later than the rest, so older
// files without them still read.
template <>
Watch fromJSON<Watch>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    // Designated initialisers must follow the order in which Watch declares its fields, so a field
    // moved there has to move here too.
    return Watch{
        .id = r.required<std::string>("id"),
        .key = r.required<PRKey>("key"),
        .nodeID = r.required<std::string>("nodeID"),
        .url = r.required<URL>("url"),
        .title = r.required<std::string>("title"),
        .createdAt = r.required<Date>("createdAt"),
        .notes = r.required<std::string>("notes"),
        .seenCommentIDs = r.required<std::set<std::string>>("seenCommentIDs"),
        .commentDigests = r.value<std::map<std::string, std::string>>("commentDigests", {}),
        .state = r.required<WatchState>("state"),
        .endedAt = r.optional<Date>("endedAt"),
        .commands = r.value<std::vector<WatchCommand>>("commands", {}),
        .hasConflicts = r.value<bool>("hasConflicts", false),
        .checks = r.optional<PRChecks>("checks"),
    };
}

}  // namespace tarnwell

// Covers the fields that operator== compares, so equal watches hash alike, and a change to the
// notes or the checks makes a different key.
std::size_t std::hash<tarnwell::Watch>::operator()(const tarnwell::Watch& watch) const noexcept {
    using tarnwell::hashCombine;
    using tarnwell::hashField;
    std::size_t seed = 0;
    hashField(seed, watch.id);
    hashField(seed, watch.key);
    hashField(seed, watch.nodeID);
    hashField(seed, watch.url);
    hashField(seed, watch.title);
    hashField(seed, watch.createdAt.secondsSinceReferenceDate);
    hashField(seed, watch.notes);
    // The count goes in ahead of the elements, so the point where the ids end and the digests
    // begin is part of the hash.
    hashCombine(seed, watch.seenCommentIDs.size());
    for (const auto& id : watch.seenCommentIDs) hashField(seed, id);
    hashCombine(seed, watch.commentDigests.size());
    for (const auto& [id, digest] : watch.commentDigests) {
        hashField(seed, id);
        hashField(seed, digest);
    }
    hashCombine(seed, static_cast<std::size_t>(watch.state));
    // The presence flag goes in first, so an absent end date and one at 0 seconds feed in
    // different values.
    hashCombine(seed, watch.endedAt ? 1 : 0);
    if (watch.endedAt) hashField(seed, watch.endedAt->secondsSinceReferenceDate);
    hashCombine(seed, watch.commands.size());
    for (const auto& command : watch.commands) hashField(seed, command);
    hashField(seed, watch.hasConflicts);
    hashField(seed, watch.checks);
    return seed;
}
