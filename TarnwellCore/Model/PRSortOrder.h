#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "TarnwellCore/JSON/Coding.h"

namespace tarnwell {

// Order of the pull-request list; `allPRSortOrders` is the order the sort picker offers them in.
enum class PRSortOrder {
    // Newest `updatedAt` first.
    updated,
    // Newest `createdAt` first.
    created,
};

inline constexpr std::array<PRSortOrder, 2> allPRSortOrders{PRSortOrder::updated, PRSortOrder::created};

std::string_view rawValue(PRSortOrder order);
std::optional<PRSortOrder> prSortOrderFromRawValue(std::string_view text);

JSONValue toJSON(PRSortOrder order, DateStyle style);
template <>
PRSortOrder fromJSON<PRSortOrder>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell
