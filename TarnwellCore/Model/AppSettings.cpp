/*
 * Keeps the refresh interval in range and moves the user's settings to and from JSON. The
 * constructor and the decoder both pass the interval through the clamp, so neither stores it raw.
 * Writing is plain, while reading starts from a default AppSettings and overwrites it setting by
 * setting, containing some failures and letting others end the decode.
 */
#include "TarnwellCore/Model/AppSettings.h"

#include <algorithm>
#include <cmath>

namespace tarnwell {

AppSettings::AppSettings(std::vector<Source> sources, double refreshInterval,
                         std::optional<std::string> ghPath, std::optional<std::string> glabPath,
                         PRSortOrder sidebarSort, bool checksForUpdates)
    : sources(std::move(sources)),
      ghPath(std::move(ghPath)),
      glabPath(std::move(glabPath)),
      sidebarSort(sidebarSort),
      checksForUpdates(checksForUpdates),
      refreshInterval_(clampedRefreshInterval(refreshInterval)) {}

double AppSettings::clampedRefreshInterval(double seconds) {
    // Infinity would pass the maximum below and NaN would come out as 60, so both get the default
    // of 300 first. A finite 30 or -5 becomes 60.
    if (!std::isfinite(seconds)) return defaultRefreshInterval;
    return std::max(minimumRefreshInterval, seconds);
}

namespace {

// One element of "sources": holds a source, or nothing when the element could not be read.
struct LenientSource {
    std::optional<Source> source;

    static LenientSource read(const JSONValue& element, DateStyle style) {
        try {
            return {fromJSON<Source>(element, style)};
        } catch (const DecodingError&) {
            // Only a decoding failure becomes an empty result; another kind of exception would end
            // the whole decode.
            return {};
        }
    }
};

}  // namespace

JSONValue toJSON(const AppSettings& settings, DateStyle style) {
    JSONObjectWriter writer(style);
    writer.set("sources", settings.sources);
    writer.set("refreshInterval", settings.refreshInterval());
    writer.setIfPresent("ghPath", settings.ghPath);
    writer.setIfPresent("glabPath", settings.glabPath);
    writer.set("sidebarSort", settings.sidebarSort);
    writer.set("checksForUpdates", settings.checksForUpdates);
    return writer.build();
}

template <>
AppSettings fromJSON<AppSettings>(const JSONValue& value, DateStyle style) {
    JSONObjectReader reader(value, style);
    AppSettings settings;
    // Elements are taken as raw JSON and decoded one at a time, so a failure stays with its
    // element. The sources that survive keep their order.
    if (auto sources = reader.optional<std::vector<JSONValue>>("sources")) {
        for (const JSONValue& element : *sources) {
            if (auto lenient = LenientSource::read(element, style); lenient.source) {
                settings.sources.push_back(std::move(*lenient.source));
            }
        }
    }
    settings.setRefreshInterval(reader.value<double>("refreshInterval", AppSettings::defaultRefreshInterval));
    settings.ghPath = reader.optional<std::string>("ghPath");
    settings.glabPath = reader.optional<std::string>("glabPath");
    // The default passed to the reader serves a missing key, the catch a value that does not
    // decode.
    try {
        settings.sidebarSort = reader.value<PRSortOrder>("sidebarSort", PRSortOrder::updated);
    } catch (const DecodingError&) {
        settings.sidebarSort = PRSortOrder::updated;
    }
    try {
        settings.checksForUpdates = reader.value<bool>("checksForUpdates", true);
    } catch (const DecodingError&) {
        settings.checksForUpdates = true;
    }
    return settings;
}

}  // namespace tarnwell
