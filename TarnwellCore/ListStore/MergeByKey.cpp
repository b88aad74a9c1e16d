#include "TarnwellCore/ListStore/MergeByKey.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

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
    if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
    return a.key < b.key;
}

bool createdOrder(const PullRequest& a, const PullRequest& b) {
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    return a.key < b.key;
}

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
    return std::equal(records.begin(), records.end(), list.begin(), list.end(),
                      [](const PullRequest* a, const PullRequest& b) { return *a == b; });
}

std::vector<PullRequest> copyRecords(const std::vector<const PullRequest*>& records) {
    // Sized at once: growing by doubling would hold a large list twice while it moves.
    std::vector<PullRequest> copies;
    copies.reserve(records.size());
    for (const auto* record : records) copies.push_back(*record);
    return copies;
}

std::vector<PullRequest> mergeByKey(const std::vector<const std::vector<PullRequest>*>& lists) {
    return copyRecords(mergedOrder(lists));
}

}  // namespace tarnwell
