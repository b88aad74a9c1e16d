#pragma once

#include <string_view>

#ifndef TARNWELL_BUNDLE_IDENTIFIER
#error "TARNWELL_BUNDLE_IDENTIFIER must be defined by the build"
#endif

namespace tarnwell::Tarnwell {

// The identifier the app is built and signed with. It names the platform too, so an update archive made
// for another platform fails the identity check.
inline constexpr std::string_view bundleIdentifier = TARNWELL_BUNDLE_IDENTIFIER;

}  // namespace tarnwell::Tarnwell
