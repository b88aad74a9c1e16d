/*
 * Turns the record of an added pull request into a provisional PullRequest, into JSON and back,
 * and into a hash.
 */
#include "TarnwellCore/Model/AddedPullRequest.h"

#include "TarnwellCore/Model/Hashing.h"

namespace tarnwell {

PullRequest AddedPullRequest::placeholder() const {
    PullRequest pr;
    pr.key = key;
    pr.nodeID = nodeID;
    pr.url = key.webURL();
    // No checks and no review decision are claimed, since the record holds nothing about either.
    pr.ci = CIStatus::none;
    pr.review = ReviewDecision::none;
    pr.updatedAt = addedAt;
    pr.createdAt = addedAt;
    pr.state = PRState::open;
    return pr;
}

JSONValue toJSON(const AddedPullRequest& record, DateStyle style) {
    JSONObjectWriter writer(style);
    // These key names have to match the ones fromJSON reads, or saved records stop decoding.
    writer.set("key", record.key);
    writer.set("nodeID", record.nodeID);
    writer.set("addedAt", record.addedAt);
    return writer.build();
}

template <>
AddedPullRequest fromJSON<AddedPullRequest>(const JSONValue& value, DateStyle style) {
    JSONObjectReader reader(value, style);
    AddedPullRequest record;
    record.key = reader.required<PRKey>("key");
    record.nodeID = reader.required<std::string>("nodeID");
    record.addedAt = reader.required<Date>("addedAt");
    return record;
}

}  // namespace tarnwell

std::size_t std::hash<tarnwell::AddedPullRequest>::operator()(
    const tarnwell::AddedPullRequest& record) const noexcept {
    // Covers the fields the defaulted equality compares; the date goes in as its seconds.
    std::size_t seed = 0;
    tarnwell::hashField(seed, record.key);
    tarnwell::hashField(seed, record.nodeID);
    tarnwell::hashField(seed, record.addedAt.secondsSinceReferenceDate);
    return seed;
}
