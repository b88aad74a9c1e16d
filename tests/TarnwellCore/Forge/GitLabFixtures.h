/*
 * Builds the JSON answers that GitLab tests feed to the code they exercise, as json values or
 * serialised text. A test starts from node(), overwrites or erases members, and can add a state
 * with withState(). For a whole group answer, groupAnswer() nests the nodes in connection() and
 * then in envelope(). Nothing here is shared or stored, so one test's changes can't reach another.
 */
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TarnwellCore/Forge/CommandRunner.h"

// Small builders of GitLab's GraphQL answers, shared by the GitLab client tests.
namespace tarnwell::gitlabtest {

using nlohmann::json;

// A merge-request node as the fields fragment returns it; tests change members as needed.
inline json node(int iid, const std::string& project = "grp/proj") {
    // The id number is 1000 plus the iid, so node(42) has an id ending in 1042 and a mix-up of the
    // two shows. State, mergedAt and closedAt are absent on purpose of shape: withState() or the
    // test adds them.
    return json{
        {"id", "gid://gitlab/MergeRequest/" + std::to_string(1000 + iid)},
        {"iid", std::to_string(iid)},
        {"title", "MR " + std::to_string(iid)},
        {"webUrl", "https://gitlab.example.com/" + project + "/-/merge_requests/" + std::to_string(iid)},
        {"draft", false},
        {"author", {{"username", "alice"}}},
        {"headPipeline", {{"status", "SUCCESS"}}},
        {"approvedBy", {{"nodes", json::array()}}},
        {"approved", true},
        {"approvalsRequired", 0},
        {"resolvableDiscussionsCount", 0},
        {"resolvedDiscussionsCount", 0},
        {"detailedMergeStatus", "MERGEABLE"},
        {"conflicts", false},
        {"autoMergeEnabled", false},
        {"createdAt", "2024-05-01T10:00:00Z"},
        {"updatedAt", "2024-05-02T10:00:00Z"},
        {"project", {{"fullPath", project}, {"group", {{"avatarUrl", "/uploads/group.png"}}}}},
    };
}

// Takes the node by value, so the caller's own node keeps its members. A date left out becomes an
// explicit null, not an absent member.
inline json withState(json n, const std::string& state, const json& mergedAt = nullptr,
                      const json& closedAt = nullptr) {
    n["state"] = state;
    n["mergedAt"] = mergedAt;
    n["closedAt"] = closedAt;
    return n;
}

inline std::string envelope(const json& data) {
    return json{{"data", data}}.dump();
}

inline std::string viewerAnswer(const std::string& login = "alice") {
    return envelope({{"currentUser", {{"username", login}}}});
}

inline json connection(const std::vector<json>& nodes, bool hasNextPage = false,
                       const json& endCursor = nullptr) {
    return json{{"pageInfo", {{"hasNextPage", hasNextPage}, {"endCursor", endCursor}}}, {"nodes", nodes}};
}

inline std::string groupAnswer(const std::vector<json>& nodes, bool hasNextPage = false,
                               const json& endCursor = nullptr) {
    return envelope({{"group", {{"mergeRequests", connection(nodes, hasNextPage, endCursor)}}}});
}

inline std::string graphQLErrors(const std::vector<std::string>& messages) {
    json errors = json::array();
    for (const auto& message : messages) errors.push_back({{"message", message}});
    return json{{"errors", errors}}.dump();
}

// Joins one sentence per field with "; ", so a single message can report several fields; an empty
// list gives an empty text.
inline std::string missingFields(const std::vector<std::string>& fields) {
    std::string text;
    for (const auto& field : fields) {
        if (!text.empty()) text += "; ";
        text += "Field '" + field + "' doesn't exist on type 'MergeRequest'";
    }
    return text;
}

}  // namespace tarnwell::gitlabtest
