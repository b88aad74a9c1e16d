#pragma once

#include <cstdint>
#include <string>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/Support/URL.h"

namespace tarnwell {

// One release of the update feed. Only `build` is compared with the running app; `version` is shown.
struct AppRelease {
    std::string version;
    std::int64_t build = 0;
    URL url;            // the zip archive holding the new app
    std::string notes;  // Markdown; empty when the feed has none

    friend bool operator==(const AppRelease&, const AppRelease&) = default;
};

// {"version", "build", "url", "notes"}; a "url" that does not parse as a URL fails decoding, absent or null
// "notes" decode as empty.
JSONValue toJSON(const AppRelease& release, DateStyle style);
template <>
AppRelease fromJSON<AppRelease>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell
