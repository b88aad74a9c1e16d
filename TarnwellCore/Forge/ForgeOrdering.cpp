/*
 * Sort predicates for comments and closed pull requests; ids or keys break ties between equal
 * times, so the order does not depend on how replies arrive.
 */
#include "TarnwellCore/Forge/ForgeOrdering.h"

namespace tarnwell {

bool commentOrder(const PRComment& a, const PRComment& b) {
    if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
    return a.id < b.id;
}

bool closedOrder(const PullRequest& a, const PullRequest& b) {
    const Date aClosed = a.closedAt.value_or(Date::distantPast());
    const Date bClosed = b.closedAt.value_or(Date::distantPast());
    if (aClosed != bClosed) return aClosed > bClosed;
    return a.key < b.key;
}

}  // namespace tarnwell
