#pragma once

#include <optional>

#include "TarnwellCore/Model/PullRequest.h"
#include "TarnwellCore/Support/Date.h"

namespace tarnwell {

// The date a finished pull request shows, from what its forge reported: a merged one its merge date, or its
// closing date where the forge gave no merge date; a closed one its closing date; an open one none.
std::optional<Date> closedDate(PRState state, const std::optional<Date>& mergedAt,
                               const std::optional<Date>& closedAt);

}  // namespace tarnwell
