/*
 * Joins lists of pull requests by key and brings the result into a list with as few record copies
 * as it can. mergedOrder picks and sorts pointers into the input lists; the other functions take
 * such pointers to compare them with a list, patch it in place, copy the records out or rebuild
 * the list from moved records. The input lists must stay unchanged while the pointers are in use.
 */
#include "TarnwellCore/ListStore/MergeByKey.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "TarnwellCore/Support/LargeAllocation.h"

namespace tarnwell {

namespace {

// Keys compared where they lie, so that finding duplicates copies no key.
struct KeyAtHash {
    std::size_t operator()(const PRKey* key) const { return std::hash<PRKey>{}(*key); }
};
struct KeyAtEqual {
    bool operator()(const PRKey* a, const PRKey* b) const { return *a == *b; }
};

}  // namespace

bool updatedOrder(const PullRequest& a, const PullRequest& b) {
    // With distinct keys the tie-break makes the order total, so the same records arriving in
    // another order still give the same list.
    if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
    return a.key < b.key;
}

bool createdOrder(const PullRequest& a, const PullRequest& b) {
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    return a.key < b.key;
}

// Example: lists {A at 5, B at 9} and {B at 7, C at 8} give B at 9, C at 8, A at 5. The second B
// is dropped because its key was already seen, although its record differs.
std::vector<const PullRequest*> mergedOrder(const std::vector<const std::vector<PullRequest>*>& lists) {
    std::size_t total = 0;
    for (const auto* list : lists) total += list ? list->size() : 0;
    std::vector<const PullRequest*> merged;
    merged.reserve(total);
    std::unordered_set<const PRKey*, KeyAtHash, KeyAtEqual> seen;
    seen.reserve(total);
    for (const auto* list : lists) {
        if (!list) continue;
        for (const auto& pullRequest : *list) {
            if (seen.insert(&pullRequest.key).second) merged.push_back(&pullRequest);
        }
    }
    // Pointers are sorted, not records: a stable sort of records would move every one of them twice.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const PullRequest* a, const PullRequest* b) { return updatedOrder(*a, *b); });
    return merged;
}

bool sameRecords(const std::vector<const PullRequest*>& records, const std::vector<PullRequest>& list) {
    // Passing both ends makes lists of different length unequal instead of reading past the
    // shorter one.
    return std::equal(records.begin(), records.end(), list.begin(), list.end(),
                      [](const PullRequest* a, const PullRequest& b) { return *a == b; });
}

bool sameKeys(const std::vector<const PullRequest*>& records, const std::vector<PullRequest>& list) {
    return std::equal(records.begin(), records.end(), list.begin(), list.end(),
                      [](const PullRequest* a, const PullRequest& b) { return a->key == b.key; });
}

// Indexes `list` by the places of `records` without a bounds check, so sameKeys must hold first.
// The places come back in ascending order.
std::vector<std::size_t> assignChanged(const std::vector<const PullRequest*>& records,
                                       std::vector<PullRequest>& list) {
    std::vector<std::size_t> assigned;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (*records[i] == list[i]) continue;
        list[i] = *records[i];
        assigned.push_back(i);
    }
    return assigned;
}

std::vector<PullRequest> copyRecords(const std::vector<const PullRequest*>& records) {
    // Sized at once: growing by doubling would hold a large list twice while it moves.
    std::vector<PullRequest> copies;
    reserveLarge(copies, records.size());
    for (const auto* record : records) copies.push_back(*record);
    return copies;
}

std::vector<PullRequest> recordsReusing(const std::vector<const PullRequest*>& records,
                                        std::vector<PullRequest>& old, const std::vector<SpareCopy>& spares) {
    // The old records by their key's hash, sorted: one allocation, where a map of keys would make one per
    // record.
    std::vector<std::pair<std::size_t, std::size_t>> index;
    index.reserve(old.size());
    for (std::size_t i = 0; i < old.size(); ++i) index.emplace_back(std::hash<PRKey>()(old[i].key), i);
    std::sort(index.begin(), index.end());
    // std::less orders pointers into different arrays consistently, which the built-in < does not
    // promise.
    const std::less<const PullRequest*> before;

    std::vector<PullRequest> reused;
    reserveLarge(reused, records.size());
    for (const PullRequest* record : records) {
        // An unchanged record keeps its storage; a new or changed one comes from the spare copy.
        PullRequest* source = nullptr;
        const std::size_t hash = std::hash<PRKey>()(record->key);
        // Pairs sort by hash, then place, so (hash, 0) finds the first entry with this hash.
        for (auto at =
                 std::lower_bound(index.begin(), index.end(), std::pair<std::size_t, std::size_t>(hash, 0));
             at != index.end() && at->first == hash; ++at) {
            PullRequest& candidate = old[at->second];
            // Different keys can share a hash, so the search goes on. Once the key itself is found
            // it ends, whether or not the record is equal.
            if (candidate.key != record->key) continue;
            if (candidate == *record) source = &candidate;
            break;
        }
        for (std::size_t i = 0; !source && i < spares.size(); ++i) {
            const PullRequest* first = spares[i].list->data();
            // Skips a list unless the pointer lies between its first record and its end; an empty
            // list is skipped too.
            if (before(record, first) || !before(record, first + spares[i].list->size())) continue;
            // The offset in the list is the place in the spare: a pointer to the fourth record,
            // offset 3, takes the spare's fourth.
            source = spares[i].spare->data() + (record - first);
        }
        if (source)
            reused.push_back(std::move(*source));
        else
            reused.push_back(*record);
    }
    return reused;
}

std::vector<PullRequest> mergeByKey(const std::vector<const std::vector<PullRequest>*>& lists) {
    return copyRecords(mergedOrder(lists));
}

}  // namespace tarnwell
