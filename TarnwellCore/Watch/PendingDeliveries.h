#pragma once

#include <cstdint>
#include <map>

#include "TarnwellCore/Support/Date.h"
#include "TarnwellCore/Support/Guarded.h"

namespace tarnwell {

// For each event pushed to an agent but not yet written into the log, the earliest time it was delivered.
using DeliveryStamps = std::map<std::int64_t, Date>;

// Delivery stamps recorded by threads that must not wait for the watch engine. They are written into the
// log in batches, so a burst of pushes costs one save. Every operation holds the lock for one record, take
// or restore and takes no other lock meanwhile.
class PendingDeliveries {
  public:
    struct State {
        DeliveryStamps stamps;
        // A flush has been asked for and has not yet taken the stamps.
        bool flushScheduled = false;
    };

    // Keeps the earlier of the stored stamp and `at`. True when this call asked for the flush, that is,
    // when none was scheduled; the caller then starts it.
    bool record(std::int64_t seq, Date at);

    // Every stamp; leaves none behind and no flush scheduled.
    DeliveryStamps takeAll();

    // Puts stamps back after a failed save; where a newer record exists the earlier date stays. Schedules
    // nothing: the next query or flush applies them.
    void restore(const DeliveryStamps& stamps);

    bool isEmpty() const {
        return state_.withLock([](const State& state) { return state.stamps.empty(); });
    }

    State snapshot() const { return state_.get(); }

  private:
    Guarded<State> state_;
};

// Merges `from` into `into`, keeping the earlier date for a sequence number present in both.
void mergeEarliest(DeliveryStamps& into, const DeliveryStamps& from);

}  // namespace tarnwell
