#pragma once

#include <stop_token>

#include "TarnwellCore/Support/Error.h"

namespace tarnwell {

// Ends the current operation with `Cancelled` once its owner asked it to stop.
inline void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw Cancelled{};
}

}  // namespace tarnwell
