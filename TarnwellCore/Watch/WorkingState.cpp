/*
 * Edits and queries delivery marks on a copy of the event log. Each editing function walks the log
 * and touches only events whose value really differs, so its result tells whether a save is
 * worthwhile. Only stampDelivered records that in the copy's changed flag; the others leave it to
 * their caller.
 */
#include "TarnwellCore/Watch/WorkingState.h"

namespace tarnwell {

bool applyStamps(const DeliveryStamps& stamps, WorkingState& working) {
    if (stamps.empty()) return false;
    bool changed = false;
    for (auto& event : working.state.events) {
        if (event.deliveredAt) continue;
        const auto stamp = stamps.find(event.seq);
        if (stamp == stamps.end()) continue;
        event.deliveredAt = stamp->second;
        changed = true;
    }
    return changed;
}

void stampDelivered(const SequenceNumbers& seqs, Date at, bool replacingPending, WorkingState& working) {
    if (seqs.empty()) return;
    DeliveryStamps stamps;
    for (const auto seq : seqs) {
        stamps.emplace(seq, at);
        // If event 4 was taken with 10:00 and is now stamped 10:05, the taken stamp becomes 10:05
        // when replacing and stays 10:00 otherwise.
        if (replacingPending) {
            working.takenStamps.insert_or_assign(seq, at);
        } else {
            working.takenStamps.try_emplace(seq, at);
        }
    }
    // Applies the local stamps, not the taken ones, so other taken stamps have no effect on the
    // events here. The taken stamps are kept even when no event changes.
    if (applyStamps(stamps, working)) working.changed = true;
}

bool clearDelivered(const SequenceNumbers& seqs, WorkingState& working) {
    bool changed = false;
    for (auto& event : working.state.events) {
        if (!event.deliveredAt || !seqs.contains(event.seq)) continue;
        event.deliveredAt.reset();
        changed = true;
    }
    return changed;
}

bool setResendFlags(const SequenceNumbers& seqs, const SequenceNumbers& flagged, WorkingState& working) {
    bool changed = false;
    for (auto& event : working.state.events) {
        if (!seqs.contains(event.seq)) continue;
        const bool flag = flagged.contains(event.seq);
        // Events in the sequence set but not flagged are cleared, so an equal flag is the only
        // case to skip.
        if (event.resendRequested == flag) continue;
        event.resendRequested = flag;
        changed = true;
    }
    return changed;
}

bool passesFilter(const WatchEvent& event, std::optional<std::int64_t> after,
                  const std::optional<WatchIDs>& watchIDs) {
    // The bound is exclusive: after 5, event 5 is dropped and event 6 passes.
    if (after && event.seq <= *after) return false;
    return !watchIDs || watchIDs->contains(event.watchID);
}

bool isUndelivered(const WatchEvent& event, const WatchIDs& watchIDs) {
    return !event.deliveredAt && watchIDs.contains(event.watchID);
}

std::vector<WatchEvent> filterEvents(const std::vector<WatchEvent>& events, std::optional<std::int64_t> after,
                                     const std::optional<WatchIDs>& watchIDs) {
    std::vector<WatchEvent> result;
    for (const auto& event : events) {
        if (passesFilter(event, after, watchIDs)) result.push_back(event);
    }
    return result;
}

std::vector<WatchEvent> undelivered(const std::vector<WatchEvent>& events, const WatchIDs& watchIDs) {
    std::vector<WatchEvent> result;
    if (watchIDs.empty()) return result;
    for (const auto& event : events) {
        if (isUndelivered(event, watchIDs)) result.push_back(event);
    }
    return result;
}

}  // namespace tarnwell
