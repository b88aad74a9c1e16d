#include "TarnwellMCP/Protocol/RequestID.h"

namespace tarnwell::mcp {

RequestID RequestID::decode(const JSONValue& json) {
    switch (json.kind()) {
        case JSONValue::Kind::null:
            return RequestID{};
        case JSONValue::Kind::string:
            return RequestID{*json.stringValue()};
        case JSONValue::Kind::number:
            if (auto integer = json.exactInt64()) return RequestID{*integer};
            if (auto unsignedInteger = json.exactUInt64()) return RequestID{*unsignedInteger};
            return RequestID{*json.numberValue()};
        default:
            return RequestID{json};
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
