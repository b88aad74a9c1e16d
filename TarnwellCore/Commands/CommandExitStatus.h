#pragma once

#include <cstdint>

namespace tarnwell {

// How a launched program ended.
struct CommandExitStatus {
    // The exit code (0 to 255), or the signal number when `signaled`.
    std::int32_t status = 0;
    bool signaled = false;

    friend bool operator==(const CommandExitStatus&, const CommandExitStatus&) = default;
};

}  // namespace tarnwell
