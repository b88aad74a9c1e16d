#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwell {

// What a single pass over a line tells without building its values: about how many JSON values it holds
// (each array or object, each member, each element) and the integral "id" of its top-level "request"
// member when there is one. Lets the server refuse a line whose decoded form would be far larger than
// its bytes before decoding it. Malformed text gives a rough count and no id.
struct IPCLineShape {
    std::size_t values = 0;
    std::optional<std::int64_t> requestID;

    static IPCLineShape scan(std::string_view line);
};

}  // namespace tarnwell
