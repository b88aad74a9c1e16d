#pragma once

#include <cstddef>
#include <string>

namespace tarnwell {

// `count` random lowercase hexadecimal characters from a generator seeded by the system's entropy source;
// for names that must not collide, never for secrets.
std::string randomLowercaseHex(std::size_t count);

}  // namespace tarnwell
