#pragma once

#include <string_view>

namespace tarnwell {

// Writes one line to the system log (syslog) with the bundle identifier as ident and the category at the
// start of the message: "updates: Update check failed: …".
void systemLog(std::string_view category, std::string_view message);

}  // namespace tarnwell
