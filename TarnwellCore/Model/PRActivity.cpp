/*
 * Saves and restores one poll's view of a pull request as JSON and hashes it in line with its
 * field-by-field equality.
 */
#include "TarnwellCore/Model/PRActivity.h"

#include "TarnwellCore/Model/Hashing.h"

namespace tarnwell {

JSONValue toJSON(const PRActivity& activity, DateStyle style) {
    JSONObjectWriter writer(style);
    writer.set("state", activity.state);
    writer.set("comments", activity.comments);
    writer.setIfPresent("hasConflicts", activity.hasConflicts);
    writer.setIfPresent("checks", activity.checks);
    return writer.build();
}

template <>
PRActivity fromJSON<PRActivity>(const JSONValue& value, DateStyle style) {
    JSONObjectReader reader(value, style);
    PRActivity activity;
    activity.state = reader.required<PRState>("state");
    activity.comments = reader.required<std::vector<PRComment>>("comments");
    // Stays absent when not reported, which keeps an unknown merge state distinct from false.
    activity.hasConflicts = reader.optional<bool>("hasConflicts");
    activity.checks = reader.optional<PRChecks>("checks");
    return activity;
}

}  // namespace tarnwell

std::size_t std::hash<tarnwell::PRActivity>::operator()(const tarnwell::PRActivity& activity) const noexcept {
    using tarnwell::hashField;
    std::size_t seed = 0;
    hashField(seed, activity.state);
    // The count goes in ahead of the comments, so the length of the list counts by itself and
    // marks where the next field begins. The comments follow in order, as vector equality compares
    // them.
    tarnwell::hashCombine(seed, activity.comments.size());
    for (const auto& comment : activity.comments) hashField(seed, comment);
    hashField(seed, activity.hasConflicts);
    hashField(seed, activity.checks);
    return seed;
}
