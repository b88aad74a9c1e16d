/*
 * Converts a JSON-RPC id between JSON and a typed value, so that a reply can carry the id its
 * request came with.
 */
#include "TarnwellMCP/Protocol/RequestID.h"

namespace tarnwell::mcp {

std::optional<RequestID> RequestID::decode(const JSONValue& json) {
    switch (json.kind()) {
        case JSONValue::Kind::null:
            // Null is an id in its own right; nullopt means the value cannot be one.
            return RequestID{};
        case JSONValue::Kind::string:
            return RequestID{*json.stringValue()};
        case JSONValue::Kind::number: {
            const auto exact = json.exactInteger();
            if (!exact) return std::nullopt;
            if (exact->isUnsigned) return RequestID{exact->bits};
            // Reads the same bits as signed: all 64 set gives -1.
            return RequestID{static_cast<std::int64_t>(exact->bits)};
        }
        default:
            return std::nullopt;
    }
}

JSONValue RequestID::toJSON() const {
    return std::visit(
        [](const auto& payload) -> JSONValue {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, Null>) {
                return nullptr;
            } else {
                return JSONValue(payload);
            }
        },
        value);
}

}  // namespace tarnwell::mcp
