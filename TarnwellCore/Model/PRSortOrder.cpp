/*
 * Converts the pull-request sort order to and from its text and JSON names; the text lookup goes
 * through rawValue, so the two directions agree.
 */
#include "TarnwellCore/Model/PRSortOrder.h"

namespace tarnwell {
namespace {

constexpr EnumName<PRSortOrder> sortOrderNames[] = {{PRSortOrder::updated, "updated"},
                                                    {PRSortOrder::created, "created"}};

}  // namespace

std::string_view rawValue(PRSortOrder order) {
    // Any value other than created, even one outside the enum, reads as "updated".
    return order == PRSortOrder::created ? "created" : "updated";
}

std::optional<PRSortOrder> prSortOrderFromRawValue(std::string_view text) {
    for (PRSortOrder order : allPRSortOrders) {
        if (rawValue(order) == text) return order;
    }
    return std::nullopt;
}

JSONValue toJSON(PRSortOrder order, DateStyle) {
    return enumToJSON(order, sortOrderNames);
}

template <>
PRSortOrder fromJSON<PRSortOrder>(const JSONValue& value, DateStyle) {
    return enumFromJSON(value, sortOrderNames);
}

}  // namespace tarnwell
