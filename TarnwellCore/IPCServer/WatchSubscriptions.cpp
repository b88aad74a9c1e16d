/*
 * Keeps one mark per connection and watch, the highest sequence number served, and compares events
 * with it to tell which connections still lack them. The handler brackets its calls with beginCall
 * and endCall, so a connection that closes midway stays known as closed until its last call ends
 * and a late subscribe cannot revive it. claimDelivery raises marks, while subscribers only reads
 * them.
 */
#include "TarnwellCore/IPCServer/WatchSubscriptions.h"

namespace tarnwell {

void WatchSubscriptions::beginCall(IPCConnectionID connection) {
    state_.withLock([&](State& state) { ++state.callsInProgress[connection]; });
}

void WatchSubscriptions::endCall(IPCConnectionID connection) {
    state_.withLock([&](State& state) {
        auto found = state.callsInProgress.find(connection);
        const std::int64_t count = found == state.callsInProgress.end() ? 1 : found->second;
        // A count of 2 drops to 1 and keeps the entry; at 1, or with no entry, the connection's
        // call state is cleared.
        if (count <= 1) {
            if (found != state.callsInProgress.end()) state.callsInProgress.erase(found);
            state.closed.erase(connection);
        } else {
            found->second = count - 1;
        }
    });
}

void WatchSubscriptions::connectionClosed(IPCConnectionID connection) {
    state_.withLock([&](State& state) {
        state.byConnection.erase(connection);
        // With no call in progress, no endCall would follow to clear the flag.
        if (state.callsInProgress.contains(connection)) state.closed.insert(connection);
    });
}

std::optional<WatchIDs> WatchSubscriptions::subscribe(IPCConnectionID connection, const WatchIDs& watchIDs,
                                                      std::int64_t floor, std::stop_token stop) {
    return state_.withLock([&](State& state) -> std::optional<WatchIDs> {
        // Tested under the lock connectionClosed takes: a close is either seen here or comes later
        // and erases the new marks.
        if (state.closed.contains(connection) || stop.stop_requested()) return std::nullopt;
        auto marks = state.byConnection[connection];
        WatchIDs added;
        for (const auto& id : watchIDs) {
            // An existing mark stays: at 7 with a floor of 9 it remains 7, and the id is not
            // reported as added.
            if (marks.emplace(id, floor).second) added.insert(id);
        }
        if (marks.empty()) {
            state.byConnection.erase(connection);
        } else {
            state.byConnection[connection] = std::move(marks);
        }
        return added;
    });
}

void WatchSubscriptions::prune(const WatchIDs& watchIDs) {
    state_.withLock([&](State& state) {
        for (auto it = state.byConnection.begin(); it != state.byConnection.end();) {
            std::erase_if(it->second, [&](const auto& entry) { return !watchIDs.contains(entry.first); });
            // Dropping emptied connections lets isEmpty look at the outer map alone.
            it = it->second.empty() ? state.byConnection.erase(it) : std::next(it);
        }
    });
}

bool WatchSubscriptions::isEmpty() const {
    return state_.withLock([](const State& state) { return state.byConnection.empty(); });
}

std::vector<IPCConnectionID> WatchSubscriptions::claimDelivery(const WatchEvent& event) {
    return state_.withLock([&](State& state) {
        std::vector<IPCConnectionID> claimed;
        for (auto& [connection, marks] : state.byConnection) {
            auto mark = marks.find(event.watchID);
            // A mark of 5 lets event 6 through and becomes 6, so claiming 6 again, or 4 late,
            // skips this connection.
            if (mark == marks.end() || mark->second >= event.seq) continue;
            mark->second = event.seq;
            claimed.push_back(connection);
        }
        return claimed;
    });
}

WatchSubscriptions::Subscribers WatchSubscriptions::subscribers(const WatchEvent& event) const {
    return state_.withLock([&](const State& state) {
        Subscribers result;
        for (const auto& [connection, marks] : state.byConnection) {
            auto mark = marks.find(event.watchID);
            if (mark == marks.end()) continue;
            (mark->second >= event.seq ? result.served : result.pending).push_back(connection);
        }
        return result;
    });
}

}  // namespace tarnwell
