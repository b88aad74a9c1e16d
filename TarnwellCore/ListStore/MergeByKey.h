#pragma once

#include <vector>

#include "TarnwellCore/Model/PullRequest.h"

namespace tarnwell {

// Joins lists of pull requests, keeping the first copy of each key (so earlier lists win), and orders the
// result by update time, newest first, equal times by key. A null list is skipped.
std::vector<PullRequest> mergeByKey(const std::vector<const std::vector<PullRequest>*>& lists);

// The order `mergeByKey` makes, as pointers into the lists: nothing is copied, and the pointers hold as long
// as the lists do.
std::vector<const PullRequest*> mergedOrder(const std::vector<const std::vector<PullRequest>*>& lists);

// Whether the records the pointers lead to equal the list, one by one.
bool sameRecords(const std::vector<const PullRequest*>& records, const std::vector<PullRequest>& list);

// Whether the records the pointers lead to have the keys of the list, one by one: the same rows in the same
// order, whatever else changed in them.
bool sameKeys(const std::vector<const PullRequest*>& records, const std::vector<PullRequest>& list);

// Makes the list equal the records the pointers lead to, which have its keys in its order (`sameKeys`),
// assigning only the records that differ; tells the places of those that did.
std::vector<std::size_t> assignChanged(const std::vector<const PullRequest*>& records,
                                       std::vector<PullRequest>& list);

// Copies of the records the pointers lead to, in their order.
std::vector<PullRequest> copyRecords(const std::vector<const PullRequest*>& records);

// A list the pointers may lead into, with a spare copy of it, record for record, that may be moved from.
struct SpareCopy {
    const std::vector<PullRequest>* list = nullptr;
    std::vector<PullRequest>* spare = nullptr;
};

// The records the pointers lead to, in their order, each moved rather than copied where that can be: out
// of `old` where it holds an equal record with the key, so that an unchanged record keeps its storage, else
// out of the spare copy of the list the pointer leads into. Only the others are copied. What is moved from
// leaves a hollow record behind.
std::vector<PullRequest> recordsReusing(const std::vector<const PullRequest*>& records,
                                        std::vector<PullRequest>& old, const std::vector<SpareCopy>& spares);

// Newest `updatedAt` first, equal times in key order: the order of the open list.
bool updatedOrder(const PullRequest& a, const PullRequest& b);
// Newest `createdAt` first, equal times in key order.
bool createdOrder(const PullRequest& a, const PullRequest& b);

}  // namespace tarnwell
