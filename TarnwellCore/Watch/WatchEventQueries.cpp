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
    {
        std::lock_guard lock(mutex_);
        if (auto page = pageWithoutSave(after, watchIDs)) return std::move(*page);
    }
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
    // The caller must not block: a body holding the lock (a poll pass staging its changes) sends it on.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return pageWithoutSave(after, watchIDs);
}

// What is saved is on disk and holds every change whose caller was told it is done, so a page read from it
// is one the call may hand out; the changes still on their way (a poll pass's new events, say) are left to
// later calls, as a call made a moment earlier would have. The page must not be one the call would have to
// mark: an event it hands out for the first time, or one whose delivery a change on its way alters, needs
// a save. Pending stamps are applied and saved by every query, so they need one too.
std::optional<WatchEngine::EventsPage> WatchEngine::pageWithoutSave(
    std::optional<std::int64_t> after, const std::optional<WatchIDs>& watchIDs) const {
    if (stopping_ || !pendingDeliveries_.isEmpty()) return std::nullopt;
    const StoreContent& saved = *state_.saved.store;
    const StoreContent& staged = *state_.store;
    EventsPage page{{}, saved.lastSeq};
    for (const auto& record : saved.events) {
        const WatchEvent& event = record->value;
        if (!passesFilter(event, after, watchIDs)) continue;
        if (!event.deliveredAt) return std::nullopt;
        // Staged changes replace the records they change; an event dropped since (retention, a removed
        // watch) is still on disk as handed out.
        if (&staged != &saved) {
            const auto index = staged.indexOf(event.seq);
            if (index && staged.events[*index] != record) return std::nullopt;
        }
        page.events.push_back(event);
    }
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
