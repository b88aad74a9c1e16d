#pragma once

#include <cstddef>

namespace tarnwell {

// The process's limit on open descriptors, as the socket server plans with it.
class DescriptorLimit {
  public:
    // Raises the soft limit towards the hard limit, up to `ceiling`, so that the desktop's usual soft limit
    // of 1,024 does not bound the app when the system allows more. The ceiling is for the programs the app
    // starts (forge tools, the agents' commands), which inherit the limit: some loop over every possible
    // descriptor, and select() cannot take descriptors past 1,024. Returns the soft limit in force
    // afterwards (unchanged when it cannot be raised). Call at start-up, before threads start.
    static std::size_t raiseToHardLimit();

    static constexpr std::size_t ceiling = 8192;

    // The soft limit in force.
    static std::size_t current();

    // The descriptors that the socket's connections leave to the rest of the app under `limit`: every
    // thread that Qt or GLib starts needs one for its wake-up, and the forge tools, the agents' commands and
    // the stores need their pipes and files. A quarter of the limit, and at least half of it up to 512.
    static std::size_t reserve(std::size_t limit);
};

}  // namespace tarnwell
