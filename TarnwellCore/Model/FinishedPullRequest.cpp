/*
 * Converts the record of a finished pull request to JSON and back, and hashes it.
 */
#include "TarnwellCore/Model/FinishedPullRequest.h"

#include "TarnwellCore/Model/Hashing.h"

namespace tarnwell {

JSONValue toJSON(const FinishedPullRequest& record, DateStyle style) {
    JSONObjectWriter writer(style);
    writer.set("key", record.key);
    writer.set("nodeID", record.nodeID);
    writer.set("finishedAt", record.finishedAt);
    return writer.build();
}

template <>
FinishedPullRequest fromJSON<FinishedPullRequest>(const JSONValue& value, DateStyle style) {
    JSONObjectReader reader(value, style);
    FinishedPullRequest record;
    // A record without one of these keys fails to decode instead of getting an invented finishing
    // time, on which isRetained depends.
    record.key = reader.required<PRKey>("key");
    record.nodeID = reader.required<std::string>("nodeID");
    record.finishedAt = reader.required<Date>("finishedAt");
    return record;
}

}  // namespace tarnwell

std::size_t std::hash<tarnwell::FinishedPullRequest>::operator()(
    const tarnwell::FinishedPullRequest& record) const noexcept {
    std::size_t seed = 0;
    tarnwell::hashField(seed, record.key);
    tarnwell::hashField(seed, record.nodeID);
    // The time counts here as it does in equality, so one pull request finished at two times makes
    // two different records.
    tarnwell::hashField(seed, record.finishedAt.secondsSinceReferenceDate);
    return seed;
}
