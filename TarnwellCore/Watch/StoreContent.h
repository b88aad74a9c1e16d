#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TarnwellCore/Model/Watch.h"
#include "TarnwellCore/Model/WatchEvent.h"
#include "TarnwellCore/Support/Date.h"
#include "TarnwellCore/Watch/EncodedRecord.h"
#include "TarnwellCore/Watch/StoreChange.h"
#include "TarnwellCore/Watch/WatchStoreState.h"
#include "TarnwellCore/Watch/WorkingState.h"

namespace tarnwell {

// Retention of "watches.json": ended watches older than this many seconds go, with their events.
inline constexpr double endedWatchRetention = 604800;
// Retention of "watches.json": the newest this many events stay.
inline constexpr std::size_t maxStoredEvents = 1000;

// An ended watch whose end lies more than the retention before `now`; it goes with its events.
bool hasExpired(const Watch& watch, Date now);

// What "watches.json" holds, in the form the watch engine keeps it: each watch and event as a shared record
// with its encoded text. Copying one shares the records, so a save can write a snapshot while the engine
// changes its own copy, and a change touches only the records it changes.
struct StoreContent {
    // In creation order.
    std::vector<SharedRecord<Watch>> watches;
    // Oldest first, `seq` ascending.
    std::vector<SharedRecord<WatchEvent>> events;
    std::int64_t lastSeq = 0;
    std::set<std::string> unseededWatchIDs;

    // Records of `reuse` equal to those of `state` are shared rather than encoded again. With
    // `keepEncodingErrors` a record that cannot be encoded is kept and fails the save that writes it (for
    // what was read from disk); otherwise the encoding error is thrown.
    static StoreContent from(const WatchStoreState& state, const StoreContent* reuse = nullptr,
                             bool keepEncodingErrors = false);

    WatchStoreState state() const;
    std::vector<Watch> watchList() const;

    // The bytes of the file: exactly what encoding `state()` whole in the file style gives. Throws the
    // encoding error of a record that has none.
    void encode(std::string& out) const;
    // About the size of what `encode` writes.
    std::size_t encodedSizeHint() const;

    // Position of the event numbered `seq`.
    std::optional<std::size_t> indexOf(std::int64_t seq) const;

    // Applies `change`. Every record it needs is encoded first, so an encoding error is thrown before
    // anything changes. True when the content changed.
    bool apply(const StoreChange& change);

    // Retention at `now`; true when anything was removed.
    bool prune(Date now);
    // Removes the watches, their events and their unseeded marks; true when anything was removed.
    bool removeWatches(const WatchIDs& ids);
};

}  // namespace tarnwell
