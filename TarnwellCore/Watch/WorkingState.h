#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TarnwellCore/Model/WatchEvent.h"
#include "TarnwellCore/Support/Date.h"
#include "TarnwellCore/Watch/PendingDeliveries.h"
#include "TarnwellCore/Watch/WatchStoreState.h"

namespace tarnwell {

using SequenceNumbers = std::set<std::int64_t>;
using WatchIDs = std::set<std::string>;

// A copy of the engine's state that a delivery operation changes and then hands to
// `WatchEngine::commit`. The functions below only touch the copy, so they run on the engine without
// further locking.
struct WorkingState {
    WatchStoreState state;
    // Taken from the pending deliveries (plus any merged in since); they go back there when the save fails.
    DeliveryStamps takenStamps;
    // Some event differs from the engine's state.
    bool changed = false;
};

// Fills in the delivery time of each undelivered event that has a stamp; a time already recorded stays,
// even when the stamp is earlier. True when an event changed.
bool applyStamps(const DeliveryStamps& stamps, WorkingState& working);

// Stamps the events with `at` and remembers the stamps among the taken ones: a stamp already taken stays
// unless `replacingPending`. Events that already carry a time keep it.
void stampDelivered(const SequenceNumbers& seqs, Date at, bool replacingPending, WorkingState& working);

// Removes the delivery time of the events. True when an event changed.
bool clearDelivered(const SequenceNumbers& seqs, WorkingState& working);

// Each event in `seqs` gets `resendRequested` exactly when it is in `flagged`. True when an event changed.
bool setResendFlags(const SequenceNumbers& seqs, const SequenceNumbers& flagged, WorkingState& working);

// The event is after `after` (any when absent) and of a watch in `watchIDs` (any when absent; none when
// empty).
bool passesFilter(const WatchEvent& event, std::optional<std::int64_t> after,
                  const std::optional<WatchIDs>& watchIDs);

// The event has no delivery time and is of a watch in `watchIDs`.
bool isUndelivered(const WatchEvent& event, const WatchIDs& watchIDs);

// The events that pass the filter above, in log order.
std::vector<WatchEvent> filterEvents(const std::vector<WatchEvent>& events, std::optional<std::int64_t> after,
                                     const std::optional<WatchIDs>& watchIDs);

// Events of the watches without a delivery time, in log order; a re-send flag alone does not make an
// event undelivered.
std::vector<WatchEvent> undelivered(const std::vector<WatchEvent>& events, const WatchIDs& watchIDs);

}  // namespace tarnwell
