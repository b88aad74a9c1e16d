/*
 * Keeps the watch store as shared records that carry their encoded text, so a change encodes
 * little beyond what it touches. `from` builds the records out of plain state and reuses equal old
 * ones, `apply` edits the lists and may end with `prune`, and `encode` joins the stored texts into
 * the bytes of the file. Records are replaced rather than edited, since other copies of the
 * content may share them. The events must ascend by `seq`, which the walk in `from` and the search
 * in `indexOf` rely on. Nothing here locks, so the caller must guard a content while it changes.
 */
#include "TarnwellCore/Watch/StoreContent.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "TarnwellCore/JSON/JSONWriter.h"

namespace tarnwell {
namespace {

// The file style at `depth`: the writer indents each nested line by two spaces per level, and its strings
// never hold a raw line feed, so indenting a value written at depth 0 gives the same bytes.
std::string indentedText(const JSONValue& value, int depth) {
    const std::string flat = writeJSON(value, JSONStyle::file);
    // Depth 2 gives four spaces, so a line the writer indented by two ends up at six. The first
    // line gets none, as the caller has already placed it.
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    std::string text;
    text.reserve(flat.size() + flat.size() / 8);
    std::size_t start = 0;
    for (std::size_t newline = flat.find('\n'); newline != std::string::npos; newline = flat.find('\n', start)) {
        text.append(flat, start, newline + 1 - start);
        text += indent;
        start = newline + 1;
    }
    text.append(flat, start, std::string::npos);
    return text;
}

template <class T>
void appendArray(std::string& out, const std::vector<SharedRecord<T>>& records) {
    if (records.empty()) {
        out += "[]";
        return;
    }
    out += '[';
    bool first = true;
    for (const auto& record : records) {
        // A record kept with its encoding error ends the save here and leaves `out` partly
        // written; the next `encode` clears it.
        if (record->encodingError) std::rethrow_exception(record->encodingError);
        // These four spaces place only the first line of an element; its later lines must already
        // hold their indent in `text`.
        out += first ? "\n    " : ",\n    ";
        first = false;
        out += record->text;
    }
    out += "\n  ]";
}

template <class T>
std::size_t textSize(const std::vector<SharedRecord<T>>& records) {
    std::size_t size = 0;
    // The six bytes are the separator before an element: a comma, a line feed and four spaces.
    for (const auto& record : records) size += record->text.size() + 6;
    return size;
}

template <class T>
SharedRecord<T> encoded(const T& value, bool keepEncodingErrors) {
    return keepEncodingErrors ? encodeRecordOrKeepError(value) : encodeRecord(value);
}

// The stored records by watch id, so pairing a new list with them costs its length.
using WatchRecordIndex = std::unordered_map<std::string_view, const SharedRecord<Watch>*>;

// The keys view ids inside the records and the values point into `stored`, so that vector must
// stay unchanged while the index is used. For a repeated id the first record wins, as `emplace`
// keeps the entry already there.
WatchRecordIndex indexByID(const std::vector<SharedRecord<Watch>>& stored) {
    WatchRecordIndex index;
    index.reserve(stored.size());
    for (const auto& record : stored) index.emplace(record->value.id, &record);
    return index;
}

// The stored record of the watch with that id when it is equal to `watch`; a new one otherwise.
SharedRecord<Watch> watchRecord(const Watch& watch, const WatchRecordIndex& stored, bool keepEncodingErrors) {
    if (const auto found = stored.find(watch.id); found != stored.end() && (*found->second)->value == watch) {
        return *found->second;
    }
    return encoded(watch, keepEncodingErrors);
}

}  // namespace

bool hasExpired(const Watch& watch, Date now) {
    // An ended watch without an end date is kept, as its age is unknown. The limit itself still
    // counts as kept: at exactly 604800 seconds the watch stays, and it goes only after that.
    if (watch.state == WatchState::active || !watch.endedAt) return false;
    return now.secondsSince(*watch.endedAt) > endedWatchRetention;
}

std::string encodeFileElement(const JSONValue& value) {
    // Array elements sit two levels deep, inside the file's object and one of its arrays.
    return indentedText(value, 2);
}

StoreContent StoreContent::from(const WatchStoreState& state, const StoreContent* reuse,
                                bool keepEncodingErrors) {
    static const StoreContent nothing;
    const StoreContent& old = reuse != nullptr ? *reuse : nothing;
    StoreContent content;
    content.watches.reserve(state.watches.size());
    const auto index = indexByID(old.watches);
    for (const auto& watch : state.watches)
        content.watches.push_back(watchRecord(watch, index, keepEncodingErrors));
    content.events.reserve(state.events.size());
    // Both logs ascend, so one walk pairs every event with the stored one of its number.
    std::size_t next = 0;
    for (const auto& event : state.events) {
        while (next < old.events.size() && old.events[next]->value.seq < event.seq) ++next;
        // Compared whole, because an event can change under the same number, for example by
        // gaining a delivery date. With 3, 5, 8 stored and 5, 9 new, event 5 skips 3 and can share
        // its record, while 9 runs past 8 and is encoded.
        if (next < old.events.size() && old.events[next]->value == event) {
            content.events.push_back(old.events[next]);
        } else {
            content.events.push_back(encoded(event, keepEncodingErrors));
        }
    }
    content.lastSeq = state.lastSeq;
    content.unseededWatchIDs = state.unseededWatchIDs;
    return content;
}

WatchStoreState StoreContent::state() const {
    WatchStoreState state;
    state.watches = watchList();
    state.events.reserve(events.size());
    for (const auto& record : events) state.events.push_back(record->value);
    state.lastSeq = lastSeq;
    state.unseededWatchIDs = unseededWatchIDs;
    return state;
}

std::vector<Watch> StoreContent::watchList() const {
    std::vector<Watch> list;
    list.reserve(watches.size());
    for (const auto& record : watches) list.push_back(record->value);
    return list;
}

std::size_t StoreContent::encodedSizeHint() const {
    std::size_t ids = 0;
    // Eight bytes beside the id: line feed, four spaces, two quotes and a comma. Escaped
    // characters can take more, so the sum is only a hint.
    for (const auto& id : unseededWatchIDs) ids += id.size() + 8;
    return textSize(events) + textSize(watches) + ids + 256;
}

void StoreContent::encode(std::string& out) const {
    out.clear();
    out.reserve(encodedSizeHint());
    // The keys and spacing are written by hand and must match what the writer gives for the whole
    // state, with the keys in alphabetical order.
    out += "{\n  \"events\" : ";
    appendArray(out, events);
    out += ",\n  \"lastSeq\" : ";
    out += writeJSON(JSONValue(lastSeq), JSONStyle::file);
    out += ",\n  \"unseededWatchIDs\" : ";
    JSONValue::Array ids;
    ids.reserve(unseededWatchIDs.size());
    for (const auto& id : unseededWatchIDs) ids.emplace_back(id);
    out += indentedText(JSONValue(std::move(ids)), 1);
    out += ",\n  \"watches\" : ";
    appendArray(out, watches);
    out += "\n}";
}

std::optional<std::size_t> StoreContent::indexOf(std::int64_t seq) const {
    const auto found = std::lower_bound(events.begin(), events.end(), seq,
                                        [](const auto& record, std::int64_t s) { return record->value.seq < s; });
    // The search stops at the first number not below `seq`, which may be a higher one: among 3, 5,
    // 8 a search for 6 stops at 8 and gives nothing.
    if (found == events.end() || (*found)->value.seq != seq) return std::nullopt;
    return static_cast<std::size_t>(found - events.begin());
}

bool StoreContent::apply(const StoreChange& change) {
    std::optional<std::vector<SharedRecord<Watch>>> newWatches;
    if (change.watches) {
        // The index points into `watches`, so it lives only in this block, before anything is
        // removed. The records it finds are shared into `newWatches` and outlast the removal.
        const auto index = indexByID(watches);
        newWatches.emplace();
        newWatches->reserve(change.watches->size());
        for (const auto& watch : *change.watches) newWatches->push_back(watchRecord(watch, index, false));
    }
    // Encoded before anything changes; each replaces the record of its id in whatever list is current then.
    std::vector<SharedRecord<Watch>> updated;
    updated.reserve(change.updatedWatches.size());
    for (const auto& watch : change.updatedWatches) updated.push_back(encodeRecord(watch));
    std::vector<SharedRecord<WatchEvent>> appended;
    appended.reserve(change.appendedEvents.size());
    for (const auto& event : change.appendedEvents) appended.push_back(encodeRecord(event));

    // From here on the content changes. Removal comes first, so an id that is also in the new list
    // is present again afterwards, but without its old events.
    bool changed = removeWatches(change.removedWatches);
    if (newWatches && *newWatches != watches) {
        watches = std::move(*newWatches);
        changed = true;
    }
    // Done after the new list is in place, so an update wins over the same watch in that list.
    if (!updated.empty()) {
        // A pass may update many watches: found through an index, so that costs the length of the list once.
        std::unordered_map<std::string_view, std::size_t> position;
        position.reserve(watches.size());
        for (std::size_t index = 0; index < watches.size(); ++index)
            position.emplace(watches[index]->value.id, index);
        for (auto& record : updated) {
            const auto found = position.find(record->value.id);
            if (found == position.end()) continue;
            auto& stored = watches[found->second];
            if (stored->value == record->value) continue;
            // The key of `position` points into the stored record, which stays alive until the end.
            stored.swap(record);
            changed = true;
        }
    }
    if (!appended.empty()) {
        // Read before the insert below moves the records out of `appended`. Their numbers ascend,
        // so the last is the highest: from 7, appending 8 and 9 gives 9.
        lastSeq = std::max(lastSeq, appended.back()->value.seq);
        events.insert(events.end(), std::make_move_iterator(appended.begin()),
                      std::make_move_iterator(appended.end()));
        changed = true;
    }
    if (change.unseededWatchIDs && *change.unseededWatchIDs != unseededWatchIDs) {
        unseededWatchIDs = *change.unseededWatchIDs;
        changed = true;
    }
    // Runs last, so the new events count towards the limit: 998 stored and 5 appended make 1003,
    // and the 3 oldest go.
    if (change.retentionAt && prune(*change.retentionAt)) changed = true;
    return changed;
}

bool StoreContent::prune(Date now) {
    WatchIDs expired;
    for (const auto& record : watches) {
        if (hasExpired(record->value, now)) expired.insert(record->value.id);
    }
    if (expired.empty() && events.size() <= maxStoredEvents) return false;
    // Expired watches take their events along before the limit is checked. Of 1030 events, 50 from
    // an expired watch leave 980, and no others are dropped.
    removeWatches(expired);
    if (events.size() > maxStoredEvents) {
        events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(maxStoredEvents));
    }
    return true;
}

bool StoreContent::removeWatches(const WatchIDs& ids) {
    if (ids.empty()) return false;
    // The steps below only remove, so an equal sum means nothing matched. Events or a mark left
    // under an id count as a change even when no watch has that id.
    const auto before = watches.size() + events.size() + unseededWatchIDs.size();
    std::erase_if(watches, [&](const auto& record) { return ids.contains(record->value.id); });
    std::erase_if(events, [&](const auto& record) { return ids.contains(record->value.watchID); });
    for (const auto& id : ids) unseededWatchIDs.erase(id);
    return watches.size() + events.size() + unseededWatchIDs.size() != before;
}

}  // namespace tarnwell
