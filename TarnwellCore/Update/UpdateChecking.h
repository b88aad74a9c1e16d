#pragma once

#include <stop_token>
#include <variant>

#include "TarnwellCore/Update/AppRelease.h"

namespace tarnwell {

// The outcome of one update check: a newer release, or nothing newer.
struct UpdateCheckResult {
    std::optional<AppRelease> available;  // nothing means up to date

    static UpdateCheckResult upToDate() { return {}; }
    static UpdateCheckResult availableRelease(AppRelease release) { return {std::move(release)}; }
    bool isUpToDate() const { return !available.has_value(); }

    friend bool operator==(const UpdateCheckResult&, const UpdateCheckResult&) = default;
};

class UpdateChecking {
  public:
    virtual ~UpdateChecking() = default;
    // The feed that `check` reads.
    virtual URL feedURL() const = 0;
    // Fetches the feed and compares builds. Blocks; never called on the main thread. Throws `UpdateError`,
    // the loader's own errors, or `Cancelled` when stopped.
    virtual UpdateCheckResult check(std::stop_token stop) = 0;
};

}  // namespace tarnwell
