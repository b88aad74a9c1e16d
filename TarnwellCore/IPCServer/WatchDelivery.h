#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>

#include "TarnwellCore/IPCServer/IPCConnectionID.h"
#include "TarnwellCore/IPCServer/IPCPushFunction.h"
#include "TarnwellCore/IPCServer/WatchSubscriptions.h"
#include "TarnwellCore/JSON/JSONValue.h"
#include "TarnwellCore/Model/WatchEvent.h"
#include "TarnwellCore/Watch/WatchEngine.h"
#include "TarnwellCore/Watch/WorkingState.h"

namespace tarnwell {

// How watch events reach agent connections: replay on subscription, re-send on request and live pushes.
// Replay and re-send run inside the engine's lock, so their pushes are ordered with the appends of new
// events and are handed to the socket before the response of the request that caused them.

// The event as it travels in a push; nothing when it cannot be converted.
std::optional<JSONValue> eventPayload(const WatchEvent& event);

// Subscribes the connection to those of `watchIDs` that name a watch and pushes, for each watch newly
// subscribed, its events that no agent received or that wait for a re-send. Events whose push reached the
// open connection are stamped delivered and lose their re-send flag. Never fails.
void subscribeAndReplay(WatchEngine& engine, const WatchIDs& watchIDs, IPCConnectionID connection,
                        WatchSubscriptions& subscriptions, const IPCPushFunction& push,
                        std::stop_token stop = {});

// Does what `subscribeAndReplay` would when that needs no save and no wait: the engine is settled (see
// WatchEngine::whenSettled) and no watch among `watchIDs` has an event to replay. True when done; false,
// with nothing done, otherwise. Never waits beyond the engine's lock.
bool subscribeAtOnce(WatchEngine& engine, const WatchIDs& watchIDs, IPCConnectionID connection,
                     WatchSubscriptions& subscriptions, std::stop_token stop = {});

// Sends the events again to every connection subscribed to their watches that has had them. An event that
// no connection took waits, flagged, for the next subscription to its watch. Returns the number of
// distinct connections reached (those still waiting for the live push count too). Never fails.
std::int64_t resendEvents(WatchEngine& engine, const SequenceNumbers& seqs, WatchSubscriptions& subscriptions,
                          const IPCPushFunction& push);

// Pushes a newly appended event to every subscribed connection that has not had it and, when at least one
// open connection took it, records the delivery with the engine (when it still exists).
void pushLiveEvent(const WatchEvent& event, WatchEngine* engine, WatchSubscriptions& subscriptions,
                   const IPCPushFunction& push);

}  // namespace tarnwell
