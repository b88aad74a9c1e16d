#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/Model/PRSortOrder.h"
#include "TarnwellCore/Model/Source.h"

namespace tarnwell {

// Everything the user configures, kept in settings.json.
class AppSettings {
  public:
    static constexpr double minimumRefreshInterval = 60;
    static constexpr double defaultRefreshInterval = 300;

    // In the user's order.
    std::vector<Source> sources;
    // Override where the forge tools are found.
    std::optional<std::string> ghPath;
    std::optional<std::string> glabPath;
    PRSortOrder sidebarSort = PRSortOrder::updated;
    bool checksForUpdates = true;

    AppSettings() = default;
    AppSettings(std::vector<Source> sources, double refreshInterval, std::optional<std::string> ghPath,
                std::optional<std::string> glabPath, PRSortOrder sidebarSort, bool checksForUpdates);

    // Seconds; always finite and at least `minimumRefreshInterval`.
    double refreshInterval() const { return refreshInterval_; }
    // Stores the clamped value, never the assigned one.
    void setRefreshInterval(double seconds) { refreshInterval_ = clampedRefreshInterval(seconds); }

    // A finite value is raised to the minimum; anything else (infinite, NaN) gives the default, so a
    // corrupt file can never make the app refresh in a tight loop or never.
    static double clampedRefreshInterval(double seconds);

    friend bool operator==(const AppSettings&, const AppSettings&) = default;

  private:
    double refreshInterval_ = defaultRefreshInterval;
};

JSONValue toJSON(const AppSettings& settings, DateStyle style);
// Forgiving, so one bad entry never costs the user the rest of their settings: every key may be missing,
// a source that cannot be read is dropped alone, and an unreadable "sidebarSort" or "checksForUpdates"
// falls back to its default. A top level that is not an object, "sources" that is not an array, or a
// mistyped "refreshInterval", "ghPath" or "glabPath" fails the whole decode.
template <>
AppSettings fromJSON<AppSettings>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell
