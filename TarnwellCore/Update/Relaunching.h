#pragma once

#include <sys/types.h>

#include <filesystem>

namespace tarnwell {

// Starts the installed app once the running process is gone. Returns as soon as the waiting child has been
// started; throws when it cannot be started.
class Relaunching {
  public:
    virtual ~Relaunching() = default;
    virtual void relaunch(const std::filesystem::path& app, pid_t processID) = 0;
};

}  // namespace tarnwell
