#pragma once

#include <cstdint>
#include <optional>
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

    // string, integer, unsigned integer, null.
    using Value = std::variant<std::string, std::int64_t, std::uint64_t, Null>;

    Value value = Null{};

    static RequestID null() { return RequestID{}; }

    // The id when JSON-RPC allows it: null, a string, or an integer token (no fraction, no exponent) whose
    // value fits 64 bits, signed or unsigned. Nothing for anything else. Only an integer token keeps its
    // exact value in a JSONValue, so only it can be echoed exactly: a wider integer would come back as a
    // rounded neighbour, which names another request, and a fraction, a boolean, an array or an object is
    // not an id at all.
    static std::optional<RequestID> decode(const JSONValue& json);
    JSONValue toJSON() const;

    friend bool operator==(const RequestID&, const RequestID&) = default;
};

}  // namespace tarnwell::mcp
