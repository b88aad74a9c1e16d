#pragma once

#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "TarnwellCore/Model/AddedPullRequest.h"
#include "TarnwellCore/Model/FinishedPullRequest.h"
#include "TarnwellCore/Model/Watch.h"
#include "TarnwellCore/Model/WatchEvent.h"
#include "TarnwellCore/Model/WatchList.h"

namespace tarnwell {

// One announcement on the watch engine's change stream. Held in memory only; each subscriber gets its own
// copy.
struct WatchChange {
    // The whole current watch list after a committed change, shared by every subscriber's copy.
    struct WatchesChanged {
        WatchList watches;
    };
    // One new event, after it was saved.
    struct Event {
        WatchEvent event;
    };
    struct AddedChanged {
        std::vector<AddedPullRequest> added;
    };
    struct FinishedChanged {
        std::vector<FinishedPullRequest> finished;
    };
    // Delivery marks of stored events changed; readers fetch what they need again.
    struct DeliveriesChanged {};

    using Value = std::variant<WatchesChanged, Event, AddedChanged, FinishedChanged, DeliveriesChanged>;

    Value value;

    template <typename Case>
    requires std::is_constructible_v<Value, Case&&> WatchChange(Case&& c) : value(std::forward<Case>(c)) {}
};

}  // namespace tarnwell
