/*
 * Chooses by the request's state alone, so an open one yields no date even when the caller passes
 * one in.
 */
#include "TarnwellCore/Forge/ClosedDate.h"

namespace tarnwell {

std::optional<Date> closedDate(PRState state, const std::optional<Date>& mergedAt,
                               const std::optional<Date>& closedAt) {
    switch (state) {
        case PRState::merged:
            return mergedAt ? mergedAt : closedAt;
        case PRState::closed:
            return closedAt;
        case PRState::open:
            break;
    }
    return std::nullopt;
}

}  // namespace tarnwell
