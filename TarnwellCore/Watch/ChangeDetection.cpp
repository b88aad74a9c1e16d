#include "TarnwellCore/Watch/ChangeDetection.h"

#include <algorithm>
#include <cstddef>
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
    auto seen = watch.seenCommentIDs;
    std::vector<const PRComment*> fresh;
    for (const auto& comment : activity.comments) {
        // Of several comments with one id only the first can be new.
        if (!seen.insert(comment.id).second) continue;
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
        if (stored == watch.commentDigests.end()) continue;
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
    return std::nullopt;
}

const PRActivity* matchingActivity(const PRKey& key, const std::map<PRKey, PRActivity>& activity) {
    if (const auto exact = activity.find(key); exact != activity.end()) return &exact->second;
    for (const auto& [candidate, entry] : activity) {
        if (candidate.matches(key)) return &entry;
    }
    return nullptr;
}

std::vector<WatchEventKind> detectChanges(Watch& watch, const PRActivity& activity, std::string_view viewer,
                                          bool seeding, Date now) {
    std::vector<WatchEventKind> kinds;
    const auto digests = commentDigests(activity.comments);
    if (!seeding) {
        appendNewComments(watch, activity, viewer, kinds);
        appendEditedComments(watch, activity, digests, viewer, kinds);
    }

    // Comments no longer reported keep their entries, so one that reappears is neither new nor edited.
    for (const auto& comment : activity.comments) watch.seenCommentIDs.insert(comment.id);
    for (const auto& [id, digest] : digests) watch.commentDigests.insert_or_assign(id, digest);

    if (activity.state == PRState::merged || activity.state == PRState::closed) {
        const bool merged = activity.state == PRState::merged;
        kinds.emplace_back(merged ? WatchEventKind{WatchEventKind::Merged{}}
                                  : WatchEventKind{WatchEventKind::Closed{}});
        watch.state = merged ? WatchState::merged : WatchState::closed;
        watch.endedAt = now;
        return kinds;
    }

    if (activity.hasConflicts && *activity.hasConflicts != watch.hasConflicts) {
        if (*activity.hasConflicts && !seeding) kinds.emplace_back(WatchEventKind::Conflicts{});
        watch.hasConflicts = *activity.hasConflicts;
    }

    if (activity.checks) {
        if (!watch.checks) {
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

PollOutcome applyPollResults(WatchStoreState& working, const std::vector<PollGroup>& groups,
                             const PollResults& results, Date now) {
    PollOutcome outcome;
    for (const auto& group : groups) {
        const auto result = results.find(group.host);
        if (result == results.end() || !result->second.viewer || !result->second.activity) continue;
        const std::string& viewer = *result->second.viewer;
        const auto& activity = *result->second.activity;

        for (const auto& key : group.addedKeys) {
            const PRActivity* found = matchingActivity(key, activity);
            if (found != nullptr && found->state != PRState::open) outcome.endedAdded.insert(key);
        }

        for (const auto& id : group.watchIDs) {
            const auto watch =
                std::find_if(working.watches.begin(), working.watches.end(),
                             [&](const Watch& w) { return w.id == id && w.state == WatchState::active; });
            // Removed or ended while the pass was fetching.
            if (watch == working.watches.end()) continue;
            const auto entry = activity.find(watch->key);
            if (entry == activity.end()) continue;

            const bool seeding = working.unseededWatchIDs.erase(id) > 0;
            for (auto& kind : detectChanges(*watch, entry->second, viewer, seeding, now)) {
                WatchEvent event;
                event.seq = ++working.lastSeq;
                event.watchID = watch->id;
                event.key = watch->key;
                event.url = watch->url;
                event.kind = std::move(kind);
                event.at = now;
                working.events.push_back(event);
                outcome.newEvents.push_back(std::move(event));
            }
        }
    }
    return outcome;
}

}  // namespace tarnwell
