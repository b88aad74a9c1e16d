#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/Model/PRActivity.h"
#include "TarnwellCore/Model/PRChecks.h"
#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Model/Watch.h"
#include "TarnwellCore/Model/WatchEvent.h"
#include "TarnwellCore/Model/WatchEventKind.h"
#include "TarnwellCore/Support/Date.h"
#include "TarnwellCore/Watch/EncodedRecord.h"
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

// What a pass found for one watch, worked out from a snapshot of the watch list with the engine unlocked.
struct DetectedWatch {
    // The watch as the detection saw it.
    SharedRecord<Watch> record;
    bool seeding = false;
    // The watch after the pass, when the pass changes it.
    std::optional<Watch> changed{};
    std::vector<WatchEventKind> kinds{};
    // What the watch was compared with, owned by the pass's results; for comparing it again.
    const PRActivity* activity = nullptr;
    const std::string* viewer = nullptr;
};

struct PassDetection {
    // In the order the pass numbers their events: group by group in build order, watch-list order within.
    std::vector<DetectedWatch> watches;
    // Added pull requests found merged or closed.
    std::set<PRKey> endedAdded;
};

// The first half of applying a pass, for a snapshot of the watches and unseeded ids: compares every polled
// active watch with its activity. Reads only its arguments, so it runs without the engine's lock. The
// results must outlive the detection.
PassDetection detectPass(const std::vector<SharedRecord<Watch>>& watches,
                         const std::set<std::string>& unseeded, const std::vector<PollGroup>& groups,
                         const PollResults& results, Date now);

struct PassChanges {
    // Only the watches the pass changes, each to replace the stored watch of its id.
    std::vector<Watch> updatedWatches;
    // Numbered from the given `lastSeq` + 1, in order.
    std::vector<WatchEvent> newEvents;
    // The unseeded ids after the pass.
    std::set<std::string> unseededWatchIDs;
};

// The second half, with the engine's lock held: brings a detection up to date with the watches as they are
// now. A watch whose record and seeding are those the detection saw keeps what was detected; one changed
// since is compared again as it is now; one removed or ended since is left out. Costs the number of watches
// plus the work of the watches that changed meanwhile.
PassChanges reconcilePass(const PassDetection& detection, const std::vector<SharedRecord<Watch>>& current,
                          const std::set<std::string>& unseeded, std::int64_t lastSeq, Date now);

// Applies what a pass fetched to `working`: group by group in build order, numbering each event from
// `working.lastSeq`. Groups without a viewer or activity, watches no longer active and watches without an
// activity entry are left as they are.
PollOutcome applyPollResults(WatchStoreState& working, const std::vector<PollGroup>& groups,
                             const PollResults& results, Date now);

}  // namespace tarnwell
