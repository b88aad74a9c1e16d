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
    std::vector<PullRequest> merged;
    std::unordered_set<PRKey> seen;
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
