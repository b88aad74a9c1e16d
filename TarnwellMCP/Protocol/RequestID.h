#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "TarnwellCore/JSON/JSONValue.h"

namespace tarnwell::mcp {

// The id of a JSON-RPC request, kept in the form it came in so that the reply carries it back unchanged:
// a client that sent 18446744073709551615 or "7" must not get 1.8446744073709552e19 or 7.
struct RequestID {
    struct Null {
        friend bool operator==(const Null&, const Null&) = default;
    };

    // string, integer, unsigned integer, number, any other JSON value, null.
    using Value = std::variant<std::string, std::int64_t, std::uint64_t, double, JSONValue, Null>;

    Value value = Null{};

    static RequestID null() { return RequestID{}; }

    // Null, then text, then an exact signed or unsigned 64-bit integer, then any other number, then the
    // value itself (a bool, an array or an object).
    static RequestID decode(const JSONValue& json);
    JSONValue toJSON() const;

    friend bool operator==(const RequestID&, const RequestID&) = default;
};

}  // namespace tarnwell::mcp
