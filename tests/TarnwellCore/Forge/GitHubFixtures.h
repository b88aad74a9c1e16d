/*
 * Builds GitHub GraphQL replies as JSON values, so a test states just the parts it cares about.
 * The node builders return a plain object that a test can still change or erase keys from. The
 * array and search helpers then wrap such nodes, and the text helper turns the result into the
 * string a server would send. Nothing is shared between calls.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TarnwellCore/JSON/JSONValue.h"
#include "TarnwellCore/JSON/JSONWriter.h"

// Builders for GitHub GraphQL replies in tests.
namespace tarnwell::githubfixtures {

// A pull-request node with every required field; tests set the optional ones they look at.
inline JSONValue::Object prNode(const std::string& id, std::int64_t number,
                                const std::string& repo = "acme/widgets",
                                const std::string& host = "github.com") {
    // Title and url are derived from the arguments, so number 42 gives the title "Pull request
    // 42". Tests that change the number or repo must expect both to follow.
    return JSONValue::Object{
        {"id", id},
        {"number", number},
        {"title", "Pull request " + std::to_string(number)},
        {"url", "https://" + host + "/" + repo + "/pull/" + std::to_string(number)},
        {"isDraft", false},
        {"createdAt", "2024-05-01T10:00:00Z"},
        {"updatedAt", "2024-05-02T10:00:00Z"},
        {"author", JSONValue::object({{"login", "octocat"}})},
        {"repository",
         JSONValue::object({{"nameWithOwner", repo},
                            {"viewerDefaultMergeMethod", "SQUASH"},
                            {"autoMergeAllowed", true},
                            {"owner", JSONValue::object({{"avatarUrl", "https://avatars.example/u/1"}})}})},
    };
}

inline JSONValue::Object activityNode(const std::string& id, const std::string& state = "OPEN") {
    return JSONValue::Object{{"id", id}, {"state", state}};
}

inline std::string text(const JSONValue& value) {
    return writeJSON(value, JSONStyle::helperLine);
}

inline JSONValue array(const std::vector<JSONValue::Object>& nodes) {
    JSONValue::Array elements;
    // Each node is copied in its given order, so a node's position here is the index an error path
    // refers to.
    for (const auto& node : nodes) elements.emplace_back(node);
    return JSONValue(std::move(elements));
}

inline std::string searchReply(JSONValue nodes, bool hasNextPage, const std::string& endCursor = "") {
    JSONValue::Object pageInfo{{"hasNextPage", hasNextPage}};
    // With no cursor the key is left out of pageInfo altogether, rather than sent as an empty
    // string.
    if (!endCursor.empty()) pageInfo.emplace("endCursor", endCursor);
    return text(JSONValue::object(
        {{"data", JSONValue::object({{"search", JSONValue::object({{"pageInfo", JSONValue(pageInfo)},
                                                                   {"nodes", std::move(nodes)}})}})}}));
}

// The path has the two-part form, "nodes" and then a number, that isTolerableNodeError accepts for
// NOT_FOUND and FORBIDDEN. Passing another type, such as RATE_LIMITED, gives an error that is not
// tolerated.
inline JSONValue notFoundAt(std::int64_t index, const std::string& type = "NOT_FOUND") {
    return JSONValue::object(
        {{"type", type},
         {"path", JSONValue::array({"nodes", index})},
         {"message", "Could not resolve to a node with index " + std::to_string(index)}});
}

}  // namespace tarnwell::githubfixtures
