// Event queries of the watch engine and the recording of deliveries. Every query first applies the
// pending delivery stamps, so its answer includes every delivery recorded so far.

#include <algorithm>

#include "TarnwellCore/Watch/WatchEngine.h"

namespace tarnwell {

void WatchEngine::recordDelivery(std::int64_t seq) {
    if (pendingDeliveries_.record(seq, clock_->now())) flushRequests_.push(true);
}

WatchEngine::EventsPage WatchEngine::events(std::optional<std::int64_t> after,
                                            const std::optional<WatchIDs>& watchIDs) {
    return isolated([&](Isolated& engine) {
        auto working = engine.beginWorking(Isolated::WorkingScope::events);
        // Taken before the marks below, so first deliveries read as undelivered to this caller.
        EventsPage page{filterEvents(working.state.events, after, watchIDs), working.state.lastSeq};
        SequenceNumbers seqs;
        for (const auto& event : page.events) seqs.insert(event.seq);
        stampDelivered(seqs, engine.now(), false, working);
        engine.commit(working);
        return page;
    });
}

std::optional<WatchEngine::EventsPage> WatchEngine::eventsAtOnce(std::optional<std::int64_t> after,
                                                                 const std::optional<WatchIDs>& watchIDs) {
    std::optional<EventsPage> page;
    whenSettled([&](const StoreContent& store) {
        EventsPage found{{}, store.lastSeq};
        for (const auto& record : store.events) {
            const WatchEvent& event = record->value;
            if (!passesFilter(event, after, watchIDs)) continue;
            // Handing it out marks it delivered: a save to wait for.
            if (!event.deliveredAt) return false;
            found.events.push_back(event);
        }
        page = std::move(found);
        return true;
    });
    return page;
}

std::shared_ptr<const StoreContent> WatchEngine::flushPendingDeliveries() {
    isolated([](Isolated& engine) {
        auto working = engine.beginWorking(Isolated::WorkingScope::events);
        engine.commit(working);
    });
    // Read after the save: when it failed, the stamps are pending again and the events undelivered.
    std::lock_guard lock(mutex_);
    return state_.saved.store;
}

std::vector<WatchEvent> WatchEngine::flushAndFilterEvents(std::optional<std::int64_t> after,
                                                          const std::optional<WatchIDs>& watchIDs) {
    std::vector<WatchEvent> result;
    for (const auto& record : flushPendingDeliveries()->events) {
        if (passesFilter(record->value, after, watchIDs)) result.push_back(record->value);
    }
    return result;
}

void WatchEngine::markDelivered(const SequenceNumbers& seqs) {
    isolated([&](Isolated& engine) {
        auto working = engine.beginWorking(Isolated::WorkingScope::events);
        stampDelivered(seqs, engine.now(), false, working);
        engine.commit(working);
    });
}

void WatchEngine::markUndelivered(const SequenceNumbers& seqs) {
    isolated([&](Isolated& engine) {
        auto working = engine.beginWorking(Isolated::WorkingScope::events);
        if (clearDelivered(seqs, working)) working.changed = true;
        engine.commit(working);
    });
}

std::vector<WatchEvent> WatchEngine::undeliveredEvents(const WatchIDs& watchIDs) {
    if (watchIDs.empty()) return {};
    std::vector<WatchEvent> result;
    for (const auto& record : flushPendingDeliveries()->events) {
        if (isUndelivered(record->value, watchIDs)) result.push_back(record->value);
    }
    return result;
}

std::vector<WatchEvent> WatchEngine::recentEvents(const std::string& watchID, int limit) {
    if (limit <= 0) return {};
    const auto saved = flushPendingDeliveries();
    std::vector<WatchEvent> newestFirst;
    for (auto it = saved->events.rbegin(); it != saved->events.rend(); ++it) {
        if ((*it)->value.watchID != watchID) continue;
        newestFirst.push_back((*it)->value);
        if (newestFirst.size() == static_cast<std::size_t>(limit)) break;
    }
    return std::vector<WatchEvent>(newestFirst.rbegin(), newestFirst.rend());
}

}  // namespace tarnwell
