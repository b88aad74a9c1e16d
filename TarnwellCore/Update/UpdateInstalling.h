#pragma once

#include <filesystem>
#include <stop_token>

#include "TarnwellCore/Update/AppRelease.h"
#include "TarnwellCore/Update/UpdateDownloading.h"

namespace tarnwell {

// Puts a release in place of the running app and returns the path of the installed bundle. Blocks; never
// called on the main thread; a stop request ends it with `Cancelled` before the bundle is replaced.
class UpdateInstalling {
  public:
    virtual ~UpdateInstalling() = default;
    virtual std::filesystem::path install(const AppRelease& release, const UpdateProgress& progress,
                                          std::stop_token stop) = 0;
};

}  // namespace tarnwell
