#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwell {

// Linux keeps at most 15 bytes of a thread name.
inline constexpr std::size_t maxThreadNameBytes = 15;

// `name` cut to 15 bytes without splitting a UTF-8 sequence.
std::string truncatedThreadName(std::string_view name);

// Names the calling thread (shown by debuggers, `top -H` and crash reports), truncating as above.
void setCurrentThreadName(std::string_view name);

}  // namespace tarnwell
