#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "TarnwellCore/IPCServer/IPCConnectionID.h"
#include "TarnwellCore/Model/WatchEvent.h"
#include "TarnwellCore/Support/Guarded.h"
#include "TarnwellCore/Watch/WorkingState.h"

namespace tarnwell {

// Which watches each agent connection is subscribed to and, per watch, the highest sequence number it has
// been served (sent, or already in the log when it subscribed), plus the calls each connection has in
// progress. Every operation is one step under one lock that is never held with another.
class WatchSubscriptions {
  public:
    struct State {
        // Only connections with at least one subscription have an entry.
        std::map<IPCConnectionID, std::map<std::string, std::int64_t>> byConnection;
        // Calls of the handler that began and have not ended; counts are at least 1.
        std::map<IPCConnectionID, std::int64_t> callsInProgress;
        // Connections that closed while calls of theirs were in progress: they subscribe to nothing more.
        std::set<IPCConnectionID> closed;

        friend bool operator==(const State&, const State&) = default;
    };

    // Connections at or above an event's sequence number have been served it; those below have not yet.
    struct Subscribers {
        std::vector<IPCConnectionID> served;
        std::vector<IPCConnectionID> pending;
    };

    void beginCall(IPCConnectionID connection);
    void endCall(IPCConnectionID connection);
    void connectionClosed(IPCConnectionID connection);

    // The ids newly subscribed, each marked at `floor`; nothing (and no change) when the connection has
    // closed or `stop` was requested.
    std::optional<WatchIDs> subscribe(IPCConnectionID connection, const WatchIDs& watchIDs,
                                      std::int64_t floor, std::stop_token stop = {});

    // Drops every subscription to a watch outside `watchIDs`.
    void prune(const WatchIDs& watchIDs);
    // True when no connection is subscribed to anything.
    bool isEmpty() const;

    // The connections subscribed to the event's watch that have not been served it yet; their marks rise
    // to its sequence number, so no second live push can happen.
    std::vector<IPCConnectionID> claimDelivery(const WatchEvent& event);

    Subscribers subscribers(const WatchEvent& event) const;

    State snapshot() const { return state_.get(); }

  private:
    Guarded<State> state_;
};

}  // namespace tarnwell
