#pragma once

#include <vector>

#include "TarnwellCore/Model/PullRequest.h"

namespace tarnwell {

// Joins lists of pull requests, keeping the first copy of each key (so earlier lists win), and orders the
// result by update time, newest first, equal times by key. A null list is skipped.
std::vector<PullRequest> mergeByKey(const std::vector<const std::vector<PullRequest>*>& lists);

// Newest `updatedAt` first, equal times in key order: the order of the open list.
bool updatedOrder(const PullRequest& a, const PullRequest& b);
// Newest `createdAt` first, equal times in key order.
bool createdOrder(const PullRequest& a, const PullRequest& b);

}  // namespace tarnwell
