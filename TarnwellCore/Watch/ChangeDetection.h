#pragma once

#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "TarnwellCore/Model/PRActivity.h"
#include "TarnwellCore/Model/PRChecks.h"
#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Model/Watch.h"
#include "TarnwellCore/Model/WatchEvent.h"
#include "TarnwellCore/Model/WatchEventKind.h"
#include "TarnwellCore/Support/Date.h"
#include "TarnwellCore/Watch/PollGroup.h"
#include "TarnwellCore/Watch/WatchStoreState.h"

namespace tarnwell {

// The event for checks that differ from the stored ones: passing or failing is announced whatever came
// before, so a new commit with the same outcome is news; pending and none are not.
std::optional<WatchEventKind> checksEventKind(const PRChecks& stored, const PRChecks& reported);

// The activity filed under exactly `key`, else the first one whose key `matches` it: an added pull request
// may have been requested through a watch whose repository differs in letter case.
const PRActivity* matchingActivity(const PRKey& key, const std::map<PRKey, PRActivity>& activity);

// Compares one active watch with its pull request's reported activity, records the new baseline in the
// watch and returns the kinds of the events, in their fixed order: new comments by others (oldest first),
// edits of others' comments (activity order), merged or closed, else conflicts, then checks. A seeding
// watch only records the baseline, though a merge or close is still announced.
std::vector<WatchEventKind> detectChanges(Watch& watch, const PRActivity& activity, std::string_view viewer,
                                          bool seeding, Date now);

struct PollOutcome {
    // In sequence order, also appended to the working state's log.
    std::vector<WatchEvent> newEvents;
    // Added pull requests found merged or closed.
    std::set<PRKey> endedAdded;
};

// Applies what a pass fetched to `working`: group by group in build order, numbering each event from
// `working.lastSeq`. Groups without a viewer or activity, watches no longer active and watches without an
// activity entry are left as they are.
PollOutcome applyPollResults(WatchStoreState& working, const std::vector<PollGroup>& groups,
                             const PollResults& results, Date now);

}  // namespace tarnwell
