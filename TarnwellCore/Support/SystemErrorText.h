#pragma once

#include <string>

namespace tarnwell {

// The system's description of an error number ("No such file or directory"), without strerror's
// locale and thread-safety issues; "Unknown error <n>" for a number the system does not know.
std::string systemErrorText(int code);

}  // namespace tarnwell
