/*
 * Turns pull requests and their four enums into text, JSON and hashes. One name table per enum
 * serves both the raw-value functions and the JSON functions, so a name changed in a table changes
 * in both forms together. A pull request is written and read field by field under the same keys,
 * and its enum fields use the names from those tables. A new field needs a place in both the
 * writer and the reader to survive a round trip.
 */
#include "TarnwellCore/Model/PullRequest.h"

#include "TarnwellCore/Model/Hashing.h"

namespace tarnwell {
namespace {

// These names are what gets stored: once one is renamed here, text saved under the old name no
// longer finds its case. The first row also serves as the fallback of nameOf.
constexpr EnumName<CIStatus> ciStatusNames[] = {{CIStatus::passing, "passing"},
                                                {CIStatus::failing, "failing"},
                                                {CIStatus::pending, "pending"},
                                                {CIStatus::none, "none"}};
constexpr EnumName<ReviewDecision> reviewDecisionNames[] = {
    {ReviewDecision::approved, "approved"},
    {ReviewDecision::changesRequested, "changesRequested"},
    {ReviewDecision::reviewRequired, "reviewRequired"},
    {ReviewDecision::none, "none"}};
constexpr EnumName<MergeMethod> mergeMethodNames[] = {
    {MergeMethod::merge, "merge"}, {MergeMethod::squash, "squash"}, {MergeMethod::rebase, "rebase"}};
constexpr EnumName<PRState> prStateNames[] = {
    {PRState::open, "open"}, {PRState::merged, "merged"}, {PRState::closed, "closed"}};

// Scans the table for the value. Taking the array by reference lets the compiler deduce N, so a
// table can grow without a length to keep in step.
template <class E, std::size_t N>
std::string_view nameOf(E value, const EnumName<E> (&names)[N]) {
    for (const auto& [candidate, name] : names) {
        if (candidate == value) return name;
    }
    // Reached only for a value with no row. It borrows the first row's name, so an enumerator left
    // out of ciStatusNames would be shown as "passing"; give each new enumerator its row.
    return names[0].second;
}

// The reverse scan. The match is exact and case-sensitive: "changesRequested" finds its case,
// while "changesrequested" or empty text gives nullopt.
template <class E, std::size_t N>
std::optional<E> caseNamed(std::string_view text, const EnumName<E> (&names)[N]) {
    for (const auto& [candidate, name] : names) {
        if (name == text) return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::string_view rawValue(CIStatus value) {
    return nameOf(value, ciStatusNames);
}
std::string_view rawValue(ReviewDecision value) {
    return nameOf(value, reviewDecisionNames);
}
std::string_view rawValue(MergeMethod value) {
    return nameOf(value, mergeMethodNames);
}
std::string_view rawValue(PRState value) {
    return nameOf(value, prStateNames);
}

std::optional<CIStatus> ciStatusFromRawValue(std::string_view text) {
    return caseNamed(text, ciStatusNames);
}
std::optional<ReviewDecision> reviewDecisionFromRawValue(std::string_view text) {
    return caseNamed(text, reviewDecisionNames);
}
std::optional<MergeMethod> mergeMethodFromRawValue(std::string_view text) {
    return caseNamed(text, mergeMethodNames);
}
std::optional<PRState> prStateFromRawValue(std::string_view text) {
    return caseNamed(text, prStateNames);
}

// An enum holds no date, so the style goes unused in these overloads; the parameter keeps their
// signature the same as that of the types that do.
JSONValue toJSON(CIStatus value, DateStyle) {
    return enumToJSON(value, ciStatusNames);
}
JSONValue toJSON(ReviewDecision value, DateStyle) {
    return enumToJSON(value, reviewDecisionNames);
}
JSONValue toJSON(MergeMethod value, DateStyle) {
    return enumToJSON(value, mergeMethodNames);
}
JSONValue toJSON(PRState value, DateStyle) {
    return enumToJSON(value, prStateNames);
}

template <>
CIStatus fromJSON<CIStatus>(const JSONValue& value, DateStyle) {
    return enumFromJSON(value, ciStatusNames);
}
template <>
ReviewDecision fromJSON<ReviewDecision>(const JSONValue& value, DateStyle) {
    return enumFromJSON(value, reviewDecisionNames);
}
template <>
MergeMethod fromJSON<MergeMethod>(const JSONValue& value, DateStyle) {
    return enumFromJSON(value, mergeMethodNames);
}
template <>
PRState fromJSON<PRState>(const JSONValue& value, DateStyle) {
    return enumFromJSON(value, prStateNames);
}

JSONValue toJSON(const PullRequest& pr, DateStyle style) {
    // The style given here applies to the dates below, so the record has to be read back with the
    // same style.
    JSONObjectWriter writer(style);
    writer.set("key", pr.key);
    writer.set("nodeID", pr.nodeID);
    writer.set("title", pr.title);
    writer.set("url", pr.url);
    writer.set("author", pr.author);
    writer.set("isDraft", pr.isDraft);
    writer.set("ci", pr.ci);
    writer.set("review", pr.review);
    writer.set("approvals", pr.approvals);
    // Left out when absent, which keeps "not known" apart from a requirement of 0 approvals when
    // the record is read again.
    writer.setIfPresent("approvalsRequired", pr.approvalsRequired);
    writer.set("hasConflicts", pr.hasConflicts);
    writer.set("autoMergeEnabled", pr.autoMergeEnabled);
    writer.set("autoMergeAllowed", pr.autoMergeAllowed);
    writer.setIfPresent("defaultMergeMethod", pr.defaultMergeMethod);
    writer.set("updatedAt", pr.updatedAt);
    writer.set("createdAt", pr.createdAt);
    writer.set("unresolvedThreads", pr.unresolvedThreads);
    writer.setIfPresent("mergeBlocker", pr.mergeBlocker);
    writer.setIfPresent("ownerAvatarURL", pr.ownerAvatarURL);
    writer.set("state", pr.state);
    writer.setIfPresent("closedAt", pr.closedAt);
    return writer.build();
}

template <>
PullRequest fromJSON<PullRequest>(const JSONValue& value, DateStyle style) {
    // The required fields have no fallback: a record that lacks one fails as a whole instead of
    // giving a half-filled pull request.
    JSONObjectReader reader(value, style);
    PullRequest pr;
    pr.key = reader.required<PRKey>("key");
    pr.nodeID = reader.required<std::string>("nodeID");
    pr.title = reader.required<std::string>("title");
    pr.url = reader.required<URL>("url");
    pr.author = reader.required<std::string>("author");
    pr.isDraft = reader.required<bool>("isDraft");
    pr.ci = reader.required<CIStatus>("ci");
    pr.review = reader.required<ReviewDecision>("review");
    pr.approvals = reader.required<std::int64_t>("approvals");
    pr.approvalsRequired = reader.optional<std::int64_t>("approvalsRequired");
    pr.hasConflicts = reader.required<bool>("hasConflicts");
    pr.autoMergeEnabled = reader.required<bool>("autoMergeEnabled");
    pr.autoMergeAllowed = reader.required<bool>("autoMergeAllowed");
    pr.defaultMergeMethod = reader.optional<MergeMethod>("defaultMergeMethod");
    // Has to be read before "createdAt", which takes it as its fallback: a record with only
    // "updatedAt" comes out with both dates equal.
    pr.updatedAt = reader.required<Date>("updatedAt");
    // Records written before these fields existed read as created at their last update, with nothing
    // unresolved, still open.
    pr.createdAt = reader.value<Date>("createdAt", pr.updatedAt);
    pr.unresolvedThreads = reader.value<std::int64_t>("unresolvedThreads", 0);
    pr.mergeBlocker = reader.optional<std::string>("mergeBlocker");
    pr.ownerAvatarURL = reader.optional<URL>("ownerAvatarURL");
    pr.state = reader.value<PRState>("state", PRState::open);
    // Not checked against the state: a record with state "merged" and no "closedAt" reads as
    // finished with no closing date.
    pr.closedAt = reader.optional<Date>("closedAt");
    return pr;
}

}  // namespace tarnwell

// Takes in the same fields that the defaulted operator== compares, so equal pull requests hash
// alike. Two snapshots of one pull request that differ only in approvals are unequal, and so count
// as separate entries in a hash container; use the key to find a pull request across updates.
std::size_t std::hash<tarnwell::PullRequest>::operator()(const tarnwell::PullRequest& pr) const noexcept {
    using tarnwell::hashField;
    std::size_t seed = 0;
    hashField(seed, pr.key);
    hashField(seed, pr.nodeID);
    hashField(seed, pr.title);
    hashField(seed, pr.url);
    hashField(seed, pr.author);
    hashField(seed, pr.isDraft);
    hashField(seed, pr.ci);
    hashField(seed, pr.review);
    hashField(seed, pr.approvals);
    hashField(seed, pr.approvalsRequired);
    hashField(seed, pr.hasConflicts);
    hashField(seed, pr.autoMergeEnabled);
    hashField(seed, pr.autoMergeAllowed);
    hashField(seed, pr.defaultMergeMethod);
    // Dates go in as their plain number of seconds.
    hashField(seed, pr.updatedAt.secondsSinceReferenceDate);
    hashField(seed, pr.createdAt.secondsSinceReferenceDate);
    hashField(seed, pr.unresolvedThreads);
    hashField(seed, pr.mergeBlocker);
    hashField(seed, pr.ownerAvatarURL);
    hashField(seed, pr.state);
    // The optional date becomes an optional number first, so a missing closing date and one at 0
    // seconds remain different inputs.
    hashField(seed,
              pr.closedAt ? std::optional<double>(pr.closedAt->secondsSinceReferenceDate) : std::nullopt);
    return seed;
}
