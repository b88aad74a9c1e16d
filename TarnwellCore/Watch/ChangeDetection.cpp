/*
 * Turns fetched pull request activity into watch events and updated baselines. detectPass runs
 * detectChanges on a copy of each polled active watch, then reconcilePass keeps that result or
 * compares again with the watches as they now stand, and numbers the events. Both leave the stored
 * records untouched and hand back replacement watches, while applyPollResults runs the two in
 * sequence and writes the outcome into one working state.
 */
#include "TarnwellCore/Watch/ChangeDetection.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "TarnwellCore/Support/Text.h"
#include "TarnwellCore/Watch/CommentDigests.h"

namespace tarnwell {
namespace {

bool isViewer(std::string_view author, std::string_view viewer) {
    return text::caseInsensitiveEquals(author, viewer);
}

void appendNewComments(const Watch& watch, const PRActivity& activity, std::string_view viewer,
                       std::vector<WatchEventKind>& kinds) {
    // A copy, so that insert can both test and mark an id here while the watch's own set stays as
    // it was until detectChanges records the baseline.
    auto seen = watch.seenCommentIDs;
    std::vector<const PRComment*> fresh;
    for (const auto& comment : activity.comments) {
        // Of several comments with one id only the first can be new.
        if (!seen.insert(comment.id).second) continue;
        // Checked after the insert, so the viewer's own comment still uses up its id for later
        // duplicates.
        if (isViewer(comment.author, viewer)) continue;
        fresh.push_back(&comment);
    }
    // Stable: equal times keep the activity order.
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const PRComment* a, const PRComment* b) { return a->createdAt < b->createdAt; });
    for (const PRComment* comment : fresh) kinds.emplace_back(WatchEventKind::Comment{*comment});
}

void appendEditedComments(const Watch& watch, const PRActivity& activity,
                          const std::map<std::string, std::string>& digests, std::string_view viewer,
                          std::vector<WatchEventKind>& kinds) {
    for (const auto& comment : activity.comments) {
        const auto stored = watch.commentDigests.find(comment.id);
        // Without a stored digest there is nothing to compare with. A brand new comment ends here
        // too, so it is announced as new and not also as edited.
        if (stored == watch.commentDigests.end()) continue;
        // The lookup cannot throw: detectChanges builds the digests from these same comments.
        if (stored->second == digests.at(comment.id)) continue;
        if (isViewer(comment.author, viewer)) continue;
        kinds.emplace_back(WatchEventKind::CommentEdited{comment});
    }
}

}  // namespace

std::optional<WatchEventKind> checksEventKind(const PRChecks&, const PRChecks& reported) {
    switch (reported.status) {
        case CIStatus::passing:
            return WatchEventKind::ChecksPassed{reported.commit};
        case CIStatus::failing:
            return WatchEventKind::ChecksFailed{reported.commit};
        case CIStatus::pending:
        case CIStatus::none:
            break;
    }
    // The caller stores the checks even when no event results, so passing, pending, passing on one
    // commit announces the second pass: it is compared with pending.
    return std::nullopt;
}

const PRActivity* matchingActivity(const PRKey& key, const std::map<PRKey, PRActivity>& activity) {
    if (const auto exact = activity.find(key); exact != activity.end()) return &exact->second;
    // Tried only after the exact lookup fails, and in key order, so the choice is the same on each
    // run. The returned pointer refers into the map and lives no longer than its entry.
    for (const auto& [candidate, entry] : activity) {
        if (candidate.matches(key)) return &entry;
    }
    return nullptr;
}

std::vector<WatchEventKind> detectChanges(Watch& watch, const PRActivity& activity, std::string_view viewer,
                                          bool seeding, Date now) {
    std::vector<WatchEventKind> kinds;
    // Needed while seeding as well, because the digests become the baseline that later edits are
    // measured against.
    const auto digests = commentDigests(activity.comments);
    // Must come before the baseline is written below: once the ids and digests are stored, no
    // comment would look new or edited.
    if (!seeding) {
        appendNewComments(watch, activity, viewer, kinds);
        appendEditedComments(watch, activity, digests, viewer, kinds);
    }

    // Comments no longer reported keep their entries, so one that reappears is neither new nor edited.
    for (const auto& comment : activity.comments) watch.seenCommentIDs.insert(comment.id);
    // Overwrites the old digest, so one edit is announced once and a further edit is compared with
    // the latest body.
    for (const auto& [id, digest] : digests) watch.commentDigests.insert_or_assign(id, digest);

    if (activity.state == PRState::merged || activity.state == PRState::closed) {
        const bool merged = activity.state == PRState::merged;
        kinds.emplace_back(merged ? WatchEventKind{WatchEventKind::Merged{}}
                                  : WatchEventKind{WatchEventKind::Closed{}});
        // Leaving the active state keeps the watch out of activeByID, so later passes do not
        // announce the same ending again.
        watch.state = merged ? WatchState::merged : WatchState::closed;
        watch.endedAt = now;
        // Conflicts and checks of an ended pull request are neither announced nor recorded.
        return kinds;
    }

    // An absent value means nothing was reported and keeps the stored one, so true, absent, true
    // announces the conflict once.
    if (activity.hasConflicts && *activity.hasConflicts != watch.hasConflicts) {
        // Only the change to conflicting is an event; a resolved conflict just updates the watch.
        if (*activity.hasConflicts && !seeding) kinds.emplace_back(WatchEventKind::Conflicts{});
        watch.hasConflicts = *activity.hasConflicts;
    }

    if (activity.checks) {
        if (!watch.checks) {
            // The first checks ever reported become the baseline silently, even outside seeding
            // and even when failing.
            watch.checks = activity.checks;
        } else if (*watch.checks != *activity.checks) {
            if (!seeding) {
                if (auto kind = checksEventKind(*watch.checks, *activity.checks))
                    kinds.push_back(std::move(*kind));
            }
            watch.checks = activity.checks;
        }
    }
    return kinds;
}

namespace {

// The active watches by id, the first of each id.
std::unordered_map<std::string_view, const SharedRecord<Watch>*> activeByID(
    const std::vector<SharedRecord<Watch>>& watches) {
    // Keys view the ids inside the records and values point at elements of the vector, so the
    // index is valid only while that vector is unchanged.
    std::unordered_map<std::string_view, const SharedRecord<Watch>*> index;
    index.reserve(watches.size());
    for (const auto& record : watches) {
        if (record->value.state == WatchState::active) index.emplace(record->value.id, &record);
    }
    return index;
}

}  // namespace

PassDetection detectPass(const std::vector<SharedRecord<Watch>>& watches,
                         const std::set<std::string>& unseeded, const std::vector<PollGroup>& groups,
                         const PollResults& results, Date now) {
    PassDetection detection;
    // Looked up once per watch of every group: an index, so a pass costs the number of watches, not its
    // square.
    const auto index = activeByID(watches);
    for (const auto& group : groups) {
        const auto result = results.find(group.host);
        // A group lacking either part is skipped whole: its watches stay unchanged and its added
        // keys are not judged as ended.
        if (result == results.end() || !result->second.viewer || !result->second.activity) continue;
        const std::string& viewer = *result->second.viewer;
        const auto& activity = *result->second.activity;

        for (const auto& key : group.addedKeys) {
            const PRActivity* found = matchingActivity(key, activity);
            if (found != nullptr && found->state != PRState::open) detection.endedAdded.insert(key);
        }

        for (const auto& id : group.watchIDs) {
            const auto found = index.find(id);
            // Removed or ended while the pass was fetching.
            if (found == index.end()) continue;
            const SharedRecord<Watch>& record = *found->second;
            // Exact key only, unlike the added keys above, which fall back to matchingActivity.
            const auto entry = activity.find(record->value.key);
            if (entry == activity.end()) continue;

            DetectedWatch detected{.record = record,
                                   .seeding = unseeded.contains(id),
                                   .activity = &entry->second,
                                   .viewer = &viewer};
            // The record is shared and const, so detectChanges writes its baseline into a copy.
            Watch after = record->value;
            detected.kinds = detectChanges(after, entry->second, viewer, detected.seeding, now);
            if (after != record->value) detected.changed = std::move(after);
            // Kept even without changes or events, because reconcilePass must still take the id
            // off the unseeded set.
            detection.watches.push_back(std::move(detected));
        }
    }
    return detection;
}

PassChanges reconcilePass(const PassDetection& detection, const std::vector<SharedRecord<Watch>>& current,
                          const std::set<std::string>& unseeded, std::int64_t lastSeq, Date now) {
    PassChanges changes;
    changes.unseededWatchIDs = unseeded;
    const auto index = activeByID(current);
    for (const auto& detected : detection.watches) {
        const std::string& id = detected.record->value.id;
        const auto found = index.find(id);
        if (found == index.end()) continue;
        const SharedRecord<Watch>& record = *found->second;
        // Reads and clears the mark in one step: erase returns 1 for an unseeded id, which counts
        // as seeded from here on.
        const bool seeding = changes.unseededWatchIDs.erase(id) > 0;

        std::optional<Watch> changed;
        std::vector<WatchEventKind> kinds;
        // Compares the pointers, not the contents. Records never change once made, so the same
        // pointer proves the same watch, while an equal but newly made record is merely compared
        // again.
        if (record == detected.record && seeding == detected.seeding) {
            changed = detected.changed;
            kinds = detected.kinds;
        } else {
            // Changed since the snapshot: compared again, as it is now.
            Watch after = record->value;
            kinds = detectChanges(after, *detected.activity, *detected.viewer, seeding, now);
            if (after != record->value) changed = std::move(after);
        }
        // May refer into `changed`, so the events must be built before it is moved away below.
        const Watch& watch = changed ? *changed : record->value;
        for (auto& kind : kinds) {
            WatchEvent event;
            // With lastSeq 41, two events get 42 and 43, and the count runs on into the next
            // watch.
            event.seq = ++lastSeq;
            event.watchID = watch.id;
            event.key = watch.key;
            event.url = watch.url;
            event.kind = std::move(kind);
            event.at = now;
            changes.newEvents.push_back(std::move(event));
        }
        if (changed) changes.updatedWatches.push_back(std::move(*changed));
    }
    return changes;
}

PollOutcome applyPollResults(WatchStoreState& working, const std::vector<PollGroup>& groups,
                             const PollResults& results, Date now) {
    std::vector<SharedRecord<Watch>> records;
    records.reserve(working.watches.size());
    // The file text stays empty, as neither half reads it. Both get these same records, so the
    // pointers match in reconcilePass.
    for (const auto& watch : working.watches)
        records.push_back(
            std::make_shared<const EncodedRecord<Watch>>(EncodedRecord<Watch>{watch, {}, nullptr}));
    auto detection = detectPass(records, working.unseededWatchIDs, groups, results, now);
    auto changes = reconcilePass(detection, records, working.unseededWatchIDs, working.lastSeq, now);

    std::unordered_map<std::string_view, std::size_t> position;
    for (std::size_t index = 0; index < working.watches.size(); ++index) {
        // emplace keeps the first active watch of an id, the same choice activeByID makes, so an
        // update replaces the watch that was compared.
        if (working.watches[index].state == WatchState::active)
            position.emplace(working.watches[index].id, index);
    }
    for (auto& watch : changes.updatedWatches) {
        const std::size_t index = position.at(watch.id);
        working.watches[index] = std::move(watch);
    }
    working.unseededWatchIDs = std::move(changes.unseededWatchIDs);
    // The last event has the highest number; without events the counter stays put.
    if (!changes.newEvents.empty()) working.lastSeq = changes.newEvents.back().seq;
    // Copied into the log first, since the return below moves the events out.
    working.events.insert(working.events.end(), changes.newEvents.begin(), changes.newEvents.end());
    return PollOutcome{std::move(changes.newEvents), std::move(detection.endedAdded)};
}

}  // namespace tarnwell
