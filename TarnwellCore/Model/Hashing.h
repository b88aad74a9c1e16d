#pragma once

#include <cstddef>
#include <functional>
#include <optional>

namespace tarnwell {

// Feeds one more value into a running hash, so records hash every field in order.
inline void hashCombine(std::size_t& seed, std::size_t value) noexcept {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <typename T>
void hashField(std::size_t& seed, const T& value) noexcept {
    hashCombine(seed, std::hash<T>{}(value));
}

// An absent optional feeds a marker of its own, so absent and present-with-any-value hash apart.
template <typename T>
void hashField(std::size_t& seed, const std::optional<T>& value) noexcept {
    hashCombine(seed, value ? 1 : 0);
    if (value) hashField(seed, *value);
}

}  // namespace tarnwell
