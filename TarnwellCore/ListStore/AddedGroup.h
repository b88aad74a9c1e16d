#pragma once

#include <compare>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "TarnwellCore/Model/Forge.h"
#include "TarnwellCore/Model/NodeRecord.h"

namespace tarnwell {

// Added and finished pull requests are fetched by node id in one batch per forge host, and their results
// and errors are kept per group.
struct AddedGroup {
    Forge forge = Forge::github;
    std::string host;

    friend bool operator==(const AddedGroup&, const AddedGroup&) = default;
    friend auto operator<=>(const AddedGroup&, const AddedGroup&) = default;
};

// The node ids of the records of each group, in record order.
template <NodeRecord Record>
std::map<AddedGroup, std::vector<std::string>> nodeIDLists(const std::vector<Record>& records) {
    std::map<AddedGroup, std::vector<std::string>> groups;
    for (const auto& record : records) {
        groups[AddedGroup{record.key.forge, record.key.host}].push_back(record.nodeID);
    }
    return groups;
}

// The node ids of the records of each group, for membership tests.
template <NodeRecord Record>
std::map<AddedGroup, std::set<std::string>> nodeIDSets(const std::vector<Record>& records) {
    std::map<AddedGroup, std::set<std::string>> groups;
    for (const auto& record : records) {
        groups[AddedGroup{record.key.forge, record.key.host}].insert(record.nodeID);
    }
    return groups;
}

}  // namespace tarnwell
