#pragma once

#include <vector>

#include "TarnwellCore/Model/FinishedPullRequest.h"
#include "TarnwellCore/Support/Date.h"

namespace tarnwell {

// Newest `finishedAt` first; records with equal times keep their order.
std::vector<FinishedPullRequest> sortedFinished(std::vector<FinishedPullRequest> records);

// The records at most seven days old at `now`, in their order.
std::vector<FinishedPullRequest> prunedFinished(std::vector<FinishedPullRequest> records, Date now);

}  // namespace tarnwell
