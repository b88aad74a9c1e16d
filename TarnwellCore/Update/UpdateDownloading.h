#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>

#include "TarnwellCore/Support/URL.h"

namespace tarnwell {

// Receives download or install progress as a fraction; may be called from any thread.
using UpdateProgress = std::function<void(double fraction)>;

// Fetches a release archive into a file. On success the destination holds the complete archive; on failure
// no partial file is left behind. Blocks; a stop request ends it with `Cancelled`.
class UpdateDownloading {
  public:
    virtual ~UpdateDownloading() = default;
    virtual void download(const URL& source, const std::filesystem::path& destination,
                          const UpdateProgress& progress, std::stop_token stop) = 0;
};

}  // namespace tarnwell
