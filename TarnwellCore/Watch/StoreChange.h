#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TarnwellCore/Model/Watch.h"
#include "TarnwellCore/Model/WatchEvent.h"
#include "TarnwellCore/Support/Date.h"
#include "TarnwellCore/Watch/WorkingState.h"

namespace tarnwell {

// A change of "watches.json" told by what it changes rather than as a whole new state, so that committing
// it costs what changed, not the size of the log. Applied in the order of the fields.
struct StoreChange {
    // Removed with their events and unseeded marks; `lastSeq` stays.
    WatchIDs removedWatches{};
    // The new watch list, when it changes; watches equal to stored ones keep their stored record.
    std::optional<std::vector<Watch>> watches{};
    // Watches that replace the stored watch of their id, where it stays in the list; an id that no watch
    // has changes nothing. Only these watches are encoded.
    std::vector<Watch> updatedWatches{};
    // New events, numbered above `lastSeq` in ascending order; `lastSeq` rises to the last of them.
    std::vector<WatchEvent> appendedEvents{};
    std::optional<std::set<std::string>> unseededWatchIDs{};
    // Retention applied at that date after everything else, as a poll pass does.
    std::optional<Date> retentionAt{};
};

}  // namespace tarnwell
