#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tarnwell {

// Names one accepted connection inside the app (subscriptions, pushes, disconnect notices). It never
// travels on the wire.
struct IPCConnectionID {
    std::uint64_t rawValue = 0;

    std::string description() const { return "connection-" + std::to_string(rawValue); }

    friend bool operator==(const IPCConnectionID&, const IPCConnectionID&) = default;
    friend auto operator<=>(const IPCConnectionID&, const IPCConnectionID&) = default;
};

}  // namespace tarnwell

template <>
struct std::hash<tarnwell::IPCConnectionID> {
    std::size_t operator()(const tarnwell::IPCConnectionID& id) const noexcept {
        return std::hash<std::uint64_t>{}(id.rawValue);
    }
};
