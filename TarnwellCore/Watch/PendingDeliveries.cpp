/*
 * Collects delivery stamps behind one lock until a save takes them, and merges them back when that
 * save fails.
 */
#include "TarnwellCore/Watch/PendingDeliveries.h"

#include <utility>

namespace tarnwell {

void mergeEarliest(DeliveryStamps& into, const DeliveryStamps& from) {
    for (const auto& [seq, at] : from) {
        auto [it, inserted] = into.try_emplace(seq, at);
        if (!inserted && at < it->second) it->second = at;
    }
}

bool PendingDeliveries::record(std::int64_t seq, Date at) {
    return state_.withLock([&](State& state) {
        mergeEarliest(state.stamps, {{seq, at}});
        if (state.flushScheduled) return false;
        // Stays set until `takeAll`, so among many records between two takes only the first
        // returns true.
        state.flushScheduled = true;
        return true;
    });
}

DeliveryStamps PendingDeliveries::takeAll() {
    return state_.withLock([](State& state) {
        // Cleared under the same lock as the stamps, so a later record asks for a new flush.
        state.flushScheduled = false;
        return std::exchange(state.stamps, {});
    });
}

void PendingDeliveries::restore(const DeliveryStamps& stamps) {
    if (stamps.empty()) return;
    state_.withLock([&](State& state) { mergeEarliest(state.stamps, stamps); });
}

}  // namespace tarnwell
