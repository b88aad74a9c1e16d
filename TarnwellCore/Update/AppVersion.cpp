/*
 * Builds an app's version from the info object of its bundle.
 */
#include "TarnwellCore/Update/AppVersion.h"

#include "TarnwellCore/Update/BundleInfo.h"

namespace tarnwell {

std::optional<AppVersion> AppVersion::current(const std::filesystem::path& bundle) {
    const auto info = readBundleInfo(bundle);
    auto version = bundleString(info, "CFBundleShortVersionString");
    const auto build = bundleBuildNumber(info);
    // An unreadable or malformed file arrives as an empty object, so it ends here too.
    if (!version || !build) return std::nullopt;
    return AppVersion{std::move(*version), *build};
}

}  // namespace tarnwell
