#pragma once

#include <cstddef>

namespace tarnwell {

// The process's limit on open descriptors, as the socket server plans with it.
class DescriptorLimit {
  public:
    // Raises the soft limit to the hard limit, so that the desktop's usual soft limit of 1,024 does not
    // bound the app when the system allows more. Returns the soft limit in force afterwards (unchanged
    // when it cannot be raised). Call at start-up, before threads start.
    static std::size_t raiseToHardLimit();

    // The soft limit in force.
    static std::size_t current();

    // The descriptors that the socket's connections leave to the rest of the app under `limit`: every
    // thread that Qt or GLib starts needs one for its wake-up, and the forge tools, the agents' commands and
    // the stores need their pipes and files. A quarter of the limit, and at least half of it up to 512.
    static std::size_t reserve(std::size_t limit);
};

}  // namespace tarnwell
