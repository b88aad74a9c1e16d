#pragma once

#include "TarnwellCore/Model/PRComment.h"
#include "TarnwellCore/Model/PullRequest.h"

namespace tarnwell {

// Strict weak orders shared by both forge clients; always used with a stable sort.

// Oldest first; equal times by id in plain string order.
bool commentOrder(const PRComment& a, const PRComment& b);

// Newest closing time first, a missing time counting as the distant past; equal times in key order.
bool closedOrder(const PullRequest& a, const PullRequest& b);

}  // namespace tarnwell
