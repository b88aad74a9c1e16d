#pragma once

#include <filesystem>
#include <string>

// The programs of this build that tests and benchmarks start.
namespace tarnwell::testing {

inline std::string helperExecutable() {
    return std::string(TARNWELL_BINARY_DIR) + "/Tarnwell.app/Contents/MacOS/tarnwell-mcp";
}

inline std::filesystem::path appExecutable() {
    return std::filesystem::path(TARNWELL_BINARY_DIR) / "Tarnwell.app" / "Contents" / "MacOS" / "Tarnwell";
}

inline std::string headlessHostExecutable() {
    return std::string(TARNWELL_BINARY_DIR) + "/tools/headless-host/headless-host";
}

}  // namespace tarnwell::testing
