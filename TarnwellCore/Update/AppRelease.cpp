/*
 * Converts a release to and from a JSON object, with the URL carried as text and parsed again on
 * reading.
 */
#include "TarnwellCore/Update/AppRelease.h"

namespace tarnwell {

JSONValue toJSON(const AppRelease& release, DateStyle style) {
    JSONObjectWriter writer(style);
    writer.set("version", release.version);
    writer.set("build", release.build);
    writer.set("url", release.url.absoluteString());
    writer.set("notes", release.notes);
    return writer.build();
}

template <>
AppRelease fromJSON<AppRelease>(const JSONValue& value, DateStyle style) {
    JSONObjectReader reader(value, style);
    AppRelease release;
    release.version = reader.required<std::string>("version");
    release.build = reader.required<std::int64_t>("build");
    const auto text = reader.required<std::string>("url");
    auto url = URL::parse(text);
    // An empty URL is refused like one that does not parse, since a release needs an archive to
    // point to; the error carries the key "url".
    if (!url || url->isEmpty()) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, "Invalid URL string.", "url");
    }
    release.url = std::move(*url);
    release.notes = reader.value<std::string>("notes", "");
    return release;
}

}  // namespace tarnwell
