#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/JSON/Coding.h"

// How GitHub's GraphQL replies decode into the types of the GitHub client. These types belong to the GitHub
// client alone; the GitLab client has unrelated types of similar names.
//
// Decoding: listed keys only, others ignored; a required key that is missing or null, a value of the wrong
// type, or a date or URL text that does not parse fails the whole reply. A "connection" (an object holding
// "nodes") is read as the vector of its nodes. An element of a node list is absent when it is null or an
// object without "id" (a search hit of another type, for which the inline fragment selected nothing).
namespace tarnwell::github {

// An element of a node list that the inline fragment selected nothing of.
inline bool isSkippedNode(const JSONValue& element) {
    return element.isNull() || (element.kind() == JSONValue::Kind::object && element.find("id") == nullptr);
}

// A connection object: its required "nodes" array, or nothing when the connection is absent or null.
template <class T>
std::optional<std::vector<T>> connection(const JSONObjectReader& r, std::string_view key) {
    const JSONValue* member = r.member(key);
    if (member == nullptr || member->isNull()) return std::nullopt;
    try {
        return JSONObjectReader(*member, r.style()).required<std::vector<T>>("nodes");
    } catch (DecodingError& error) {
        error.prependKey(key);
        throw;
    }
}

// A node list where null elements, and objects that did not match the inline fragment (no "id"), are absent.
template <class T>
std::vector<std::optional<T>> fragmentNodes(const JSONObjectReader& r, std::string_view key) {
    const JSONValue* member = r.member(key);
    if (member == nullptr) {
        throw DecodingError(DecodingError::Kind::keyNotFound,
                            "No value for the key \"" + std::string(key) + "\"", std::string(key));
    }
    std::vector<std::optional<T>> result;
    try {
        coding::decodeElements<JSONValue>(*member, r.style(), [&](const JSONValue& element) {
            if (isSkippedNode(element)) {
                result.emplace_back();
            } else {
                result.emplace_back(fromJSON<T>(element, r.style()));
            }
        });
    } catch (DecodingError& error) {
        error.prependKey(key);
        throw;
    }
    return result;
}

}  // namespace tarnwell::github
