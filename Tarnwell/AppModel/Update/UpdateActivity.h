#pragma once

#include <string>

namespace tarnwell {

// A spinner with a line of text.
struct UpdateActivity {
    std::string text;
    // The callout font (contacting the feed) rather than the caption font (installing, restarting).
    bool isCallout = false;
    friend bool operator==(const UpdateActivity&, const UpdateActivity&) = default;
};

}  // namespace tarnwell
