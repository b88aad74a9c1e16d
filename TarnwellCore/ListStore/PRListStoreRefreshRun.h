#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TarnwellCore/ListStore/PRListStore.h"

namespace tarnwell {

// One refresh: what it set out to fetch, the outcomes collected so far, and the stop its fetches see.
// Shared by the store (while in flight), by its fetch jobs and by the results they post back.
struct PRListStore::RefreshRun {
    // The snapshot, taken on the main thread when the refresh starts.
    std::int64_t sequence = 0;
    std::vector<Source> sources;
    std::map<AddedGroup, std::vector<std::string>> addedGroups;
    bool showRecent = false;
    Date since;
    std::map<AddedGroup, std::vector<std::string>> finishedGroups;

    // Whether a source's fetch equals the list the store held for that source when the refresh started,
    // compared on the source's worker so that the main thread need not.
    struct StoredComparison {
        StoredList comparedWith;
        bool equal = false;
        // When the fetch lists the stored list's pull requests in its order with the same update times: the
        // places of the records that differ. The merged order then stays as it is.
        std::optional<std::vector<std::size_t>> changedInPlace;
    };
    // What a source's worker hands back. A fetch that differs from the stored list comes with a spare copy
    // of its records, made on the worker, that the merged list takes its records from by moving them: the
    // store keeps the fetched list itself for the next comparison. When only records changed in place, the
    // spare holds copies of those alone, in the order of `changedInPlace`.
    struct SourceFetch {
        PullRequestListing listing;
        StoredComparison comparison;
        std::vector<PullRequest> spare;
    };

    // Outcomes by source id or group; a later outcome for the same key replaces an earlier one.
    std::map<std::string, Outcome<PullRequestListing>> open;
    std::map<std::string, StoredComparison> openComparisons;
    std::map<std::string, std::vector<PullRequest>> spares;
    // The stored lists the apply step replaced, kept to be freed off the main thread.
    std::vector<StoredList> replaced;
    std::map<AddedGroup, Outcome<PullRequestBatch>> added;
    std::map<std::string, Outcome<std::vector<PullRequest>>> recent;
    std::map<AddedGroup, Outcome<PullRequestBatch>> finished;

    // The fetched lists merged on a worker once the last fetch ended, when every source's list came with all
    // its records in its spare copy and the lists are long together: the apply step takes the merge when it
    // merges the very same lists, so that a long listing moves no record on the main thread.
    struct AheadMerge {
        // The fetched lists it was made of, in merge order, each as its first record and count.
        std::vector<std::pair<const PullRequest*, std::size_t>> lists;
        // Pointers into those lists, in the merged order.
        std::vector<const PullRequest*> order;
        // The records of `order`, moved out of the spare copies.
        std::vector<PullRequest> records;
    };
    std::optional<AheadMerge> aheadMerge;
    // The spare copies were handed to the merge on a worker: none is left to move records from.
    bool sparesTaken = false;

    // Workers (and the start itself) that have not reported yet.
    std::size_t outstanding = 0;
    bool cancelled = false;
    // Run once the refresh has been applied or, when cancelled, has wound down.
    std::vector<Completion> waiters;
    // Requested when the refresh is cancelled; every fetch of the run sees it.
    std::stop_source stop;
};

}  // namespace tarnwell
