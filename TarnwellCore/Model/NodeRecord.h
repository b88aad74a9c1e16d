#pragma once

#include <concepts>
#include <string>

#include "TarnwellCore/Model/PRKey.h"

namespace tarnwell {

// What the list store needs to group added and finished records by forge and host and fetch them by node id.
template <typename T>
concept NodeRecord = requires(const T& record) {
    { record.key } -> std::convertible_to<PRKey>;
    { record.nodeID } -> std::convertible_to<std::string>;
};

}  // namespace tarnwell
