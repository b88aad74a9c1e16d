/*
 * Orders the finished list and ages it out; each function takes the list by value and returns that
 * copy, so a caller's own list changes only if moved in.
 */
#include "TarnwellCore/Watch/FinishedList.h"

#include <algorithm>

namespace tarnwell {

std::vector<FinishedPullRequest> sortedFinished(std::vector<FinishedPullRequest> records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.finishedAt > b.finishedAt; });
    return records;
}

std::vector<FinishedPullRequest> prunedFinished(std::vector<FinishedPullRequest> records, Date now) {
    std::erase_if(records, [&](const auto& record) { return !record.isRetained(now); });
    return records;
}

}  // namespace tarnwell
