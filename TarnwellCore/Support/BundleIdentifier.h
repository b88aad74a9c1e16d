#pragma once

#include <string_view>

namespace tarnwell::app {

// The identifier the app is built and signed with; it names the platform, so an update built for another
// platform fails the identity check.
inline constexpr std::string_view bundleIdentifier = TARNWELL_BUNDLE_IDENTIFIER;

}  // namespace tarnwell::app
