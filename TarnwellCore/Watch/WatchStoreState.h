#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/Model/Watch.h"
#include "TarnwellCore/Model/WatchEvent.h"

namespace tarnwell {

// Everything "watches.json" holds.
struct WatchStoreState {
    // In creation order.
    std::vector<Watch> watches;
    // Oldest first; events are only appended, so `seq` ascends.
    std::vector<WatchEvent> events;
    // The highest sequence number ever given out; it never goes down, not even when events are pruned.
    std::int64_t lastSeq = 0;
    // Watches whose first poll only records a baseline, because their activity was unknown when they were
    // created.
    std::set<std::string> unseededWatchIDs;

    friend bool operator==(const WatchStoreState&, const WatchStoreState&) = default;
};

// {"watches", "events", "lastSeq", "unseededWatchIDs"}; the ids are written sorted. Reading requires the
// first three; missing or null ids read as none.
JSONValue toJSON(const WatchStoreState& state, DateStyle style);
template <>
WatchStoreState fromJSON<WatchStoreState>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell
