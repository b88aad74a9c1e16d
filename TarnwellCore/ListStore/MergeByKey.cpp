#include "TarnwellCore/ListStore/MergeByKey.h"

#include <algorithm>
#include <unordered_set>

namespace tarnwell {

bool updatedOrder(const PullRequest& a, const PullRequest& b) {
    if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
    return a.key < b.key;
}

bool createdOrder(const PullRequest& a, const PullRequest& b) {
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    return a.key < b.key;
}

std::vector<PullRequest> mergeByKey(const std::vector<const std::vector<PullRequest>*>& lists) {
    // Sized for every list at once: growing by doubling would hold a large list twice while it moves.
    std::size_t total = 0;
    for (const auto* list : lists) total += list ? list->size() : 0;
    std::vector<PullRequest> merged;
    merged.reserve(total);
    std::unordered_set<PRKey> seen;
    seen.reserve(total);
    for (const auto* list : lists) {
        if (!list) continue;
        for (const auto& pullRequest : *list) {
            if (seen.insert(pullRequest.key).second) merged.push_back(pullRequest);
        }
    }
    std::stable_sort(merged.begin(), merged.end(), updatedOrder);
    return merged;
}

}  // namespace tarnwell
