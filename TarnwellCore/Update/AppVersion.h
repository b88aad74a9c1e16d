#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwell {

// The running app's version: the display version and the build number, which is what updates compare.
struct AppVersion {
    std::string version;
    std::int64_t build = 0;

    // The version of the bundle at that path, read from its Info.json; nothing when either value is missing,
    // not a string, or the build is not a decimal integer.
    static std::optional<AppVersion> current(const std::filesystem::path& bundle);

    friend bool operator==(const AppVersion&, const AppVersion&) = default;
};

}  // namespace tarnwell
