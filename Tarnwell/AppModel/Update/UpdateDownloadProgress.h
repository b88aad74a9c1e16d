#pragma once

#include <string>

namespace tarnwell {

// The download's progress bar with its label.
struct UpdateDownloadProgress {
    // 0 to below 1.
    double fraction = 0;
    std::string label;
    friend bool operator==(const UpdateDownloadProgress&, const UpdateDownloadProgress&) = default;
};

}  // namespace tarnwell
