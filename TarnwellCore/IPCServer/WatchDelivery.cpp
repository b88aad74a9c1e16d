/*
 * Carries watch events to subscribed connections and keeps each event's delivery marks in step
 * with the pushes that were taken. Live events go out through pushLiveEvent. A new subscription
 * first tries subscribeAtOnce, which succeeds only if nothing needs replaying, and otherwise needs
 * subscribeAndReplay. resendEvents repeats chosen events on request. Replay and resend work on one
 * working state inside the engine's isolated section and commit it after pushing, so an event
 * counts as delivered only if a push returned true.
 */
#include "TarnwellCore/IPCServer/WatchDelivery.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/IPC/IPCPushTopic.h"
#include "TarnwellCore/JSON/Coding.h"

namespace tarnwell {

// Encoding failure becomes an empty result, so one bad event is passed over and the rest of a
// replay or resend goes on.
std::optional<JSONValue> eventPayload(const WatchEvent& event) {
    try {
        return toJSON(event, DateStyle::iso8601);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void subscribeAndReplay(WatchEngine& engine, const WatchIDs& watchIDs, IPCConnectionID connection,
                        WatchSubscriptions& subscriptions, const IPCPushFunction& push,
                        std::stop_token stop) {
    engine.isolated([&](WatchEngine::Isolated& access) {
        WorkingState working = access.beginWorking();
        WatchIDs existing;
        for (const auto& watch : working.state.watches) {
            if (watchIDs.contains(watch.id)) existing.insert(watch.id);
        }
        // Holds only events whose push returned true; one that was refused or could not be encoded
        // gets no stamp here and stays eligible for a later replay.
        SequenceNumbers pushed;
        if (!existing.empty()) {
            // Every event in the log is at or below the floor, so the live pushes never repeat one of them.
            const auto added = subscriptions.subscribe(connection, existing, working.state.lastSeq, stop);
            // Replay is limited to the watches that subscribe returned, not to everything in
            // existing; an absent or empty result replays nothing.
            if (added && !added->empty()) {
                for (const auto& event : working.state.events) {
                    if (!added->contains(event.watchID)) continue;
                    // An event with deliveredAt set is skipped unless resendRequested is also set;
                    // that flag also moves it to the resend topic.
                    if (event.deliveredAt && !event.resendRequested) continue;
                    auto payload = eventPayload(event);
                    if (!payload) continue;
                    const std::string_view topic =
                        event.resendRequested ? IPCPushTopic::resend : IPCPushTopic::event;
                    if (push(IPCPush{std::string(topic), std::move(*payload)}, connection))
                        pushed.insert(event.seq);
                }
            }
        }
        stampDelivered(pushed, access.now(), false, working);
        if (setResendFlags(pushed, {}, working)) working.changed = true;
        access.commit(working);
    });
}

// True means nothing is left to do, also when none of the ids exists. The check for waiting events
// runs before subscribe, so a false from it leaves the subscriptions untouched for
// subscribeAndReplay.
bool subscribeAtOnce(WatchEngine& engine, const WatchIDs& watchIDs, IPCConnectionID connection,
                     WatchSubscriptions& subscriptions, std::stop_token stop) {
    return engine.whenSettled([&](const StoreContent& store) {
        WatchIDs existing;
        for (const auto& record : store.watches) {
            if (watchIDs.contains(record->value.id)) existing.insert(record->value.id);
        }
        if (existing.empty()) return true;
        for (const auto& record : store.events) {
            const WatchEvent& event = record->value;
            // A replay stamps what it pushed, which is a save to wait for.
            if (existing.contains(event.watchID) && (!event.deliveredAt || event.resendRequested)) return false;
        }
        subscriptions.subscribe(connection, existing, store.lastSeq, stop);
        return true;
    });
}

// Returns the number of distinct connections reached, not of pushes. If event 5 is taken by A and
// pending for B, event 6 is pending for B only, and event 7 has no subscriber, the result is 2: 5
// is in pushed, 7 in unpushed, and 6 in neither.
std::int64_t resendEvents(WatchEngine& engine, const SequenceNumbers& seqs, WatchSubscriptions& subscriptions,
                          const IPCPushFunction& push) {
    if (seqs.empty()) return 0;
    return engine.isolated([&](WatchEngine::Isolated& access) -> std::int64_t {
        WorkingState working = access.beginWorking();
        if (clearDelivered(seqs, working)) working.changed = true;
        std::vector<WatchEvent> matched;
        for (const auto& event : working.state.events) {
            if (seqs.contains(event.seq)) matched.push_back(event);
        }
        if (matched.empty()) {
            // Clearing may have changed the working state even though no event matched, so it is
            // still committed.
            access.commit(working);
            return 0;
        }

        SequenceNumbers pushed;
        SequenceNumbers unpushed;
        SequenceNumbers all;
        std::set<IPCConnectionID> reached;
        for (const auto& event : matched) {
            all.insert(event.seq);
            const auto subscribers = subscriptions.subscribers(event);
            // Still on its way to these connections as a live push; a second copy now would be a repeat.
            reached.insert(subscribers.pending.begin(), subscribers.pending.end());
            bool handed = false;
            if (!subscribers.served.empty()) {
                if (auto payload = eventPayload(event)) {
                    const IPCPush message{std::string(IPCPushTopic::resend), std::move(*payload)};
                    for (const auto& connection : subscribers.served) {
                        if (!push(message, connection)) continue;
                        handed = true;
                        reached.insert(connection);
                    }
                }
            }
            if (handed) {
                pushed.insert(event.seq);
            } else if (subscribers.pending.empty()) {
                // An event still pending somewhere is left out, because its live push can yet
                // deliver it.
                unpushed.insert(event.seq);
            }
        }
        stampDelivered(pushed, access.now(), true, working);
        if (setResendFlags(all, unpushed, working)) working.changed = true;
        access.commit(working);
        return static_cast<std::int64_t>(reached.size());
    });
}

void pushLiveEvent(const WatchEvent& event, WatchEngine* engine, WatchSubscriptions& subscriptions,
                   const IPCPushFunction& push) {
    // Without claimed connections the event is not even encoded. One accepting connection out of
    // several is enough to record the delivery, once; with a null engine the pushes still go out
    // but nothing is recorded.
    const auto connections = subscriptions.claimDelivery(event);
    if (connections.empty()) return;
    auto payload = eventPayload(event);
    if (!payload) return;
    const IPCPush message{std::string(IPCPushTopic::event), std::move(*payload)};
    bool handed = false;
    for (const auto& connection : connections) {
        if (push(message, connection)) handed = true;
    }
    // Only a push that an open connection took is a delivery; an event pushed into a connection that had
    // just closed stays undelivered, so the next subscriber to its watch gets it by replay.
    if (handed && engine != nullptr) engine->recordDelivery(event.seq);
}

}  // namespace tarnwell
