/*
 * Turns a failure kind and its few values into the sentence shown to the user, composed once while
 * the error is constructed. The constructor is private, so errors are made through the static
 * factories, which decide what the shared number, text and announced build slots mean for each
 * kind. Slots a kind doesn't use stay zero or empty, which also keeps comparison by value
 * meaningful.
 */
#include "TarnwellCore/Update/UpdateError.h"

#include <utility>

namespace tarnwell {

namespace {

std::string describe(UpdateError::Kind kind, std::int64_t number, const std::string& text,
                     std::int64_t announcedBuild) {
    using Kind = UpdateError::Kind;
    switch (kind) {
        case Kind::feedUnavailable:
            return "The update feed couldn't be loaded (HTTP " + std::to_string(number) + ").";
        case Kind::notWritable:
            return "Tarnwell can't replace itself because " + text +
                   " isn't writable. Download the update from " + tarnwellDownloadSiteName + " instead.";
        case Kind::downloadFailed:
            return "The update couldn't be downloaded: " + text;
        case Kind::unzipFailed:
            // Without a detail the sentence ends in a full stop instead of a colon with nothing
            // after it.
            if (text.empty()) return "The update archive couldn't be unpacked.";
            return "The update archive couldn't be unpacked: " + text;
        case Kind::wrongBundleIdentifier:
            // The installer passes an empty identifier when the bundle has none. The parentheses
            // around the conditional are needed because `+` binds tighter than `?:`.
            return "The update archive contains another app (" +
                   (text.empty() ? "no bundle identifier" : text) + "), so Tarnwell won't install it.";
        case Kind::notNewer:
            // The installer reports a missing build as 0, which gets this sentence; a real but old
            // build such as 41 gets the next one.
            if (number < 1)
                return "The downloaded app has no valid build number, so Tarnwell won't install it.";
            return "The downloaded app (build " + std::to_string(number) +
                   ") isn't newer than this one, so Tarnwell won't install it.";
        case Kind::signatureInvalid:
            return "The downloaded app isn't signed and notarized by Tarnwell's developer, so Tarnwell won't "
                   "install it.";
        case Kind::invalidFeed:
            return "The update feed isn't valid release JSON.";
        case Kind::insecureDownloadURL:
            return "The update feed names a download that isn't served over HTTPS, so Tarnwell won't install "
                   "it.";
        case Kind::translocated:
            // Linux has no app translocation; the closest case is a bundle that runs from the temporary
            // directory or from a read-only file system, which cannot be replaced in place either.
            return "Tarnwell is running from a temporary or read-only location. Move Tarnwell to the "
                   "Applications folder in your home folder, open it from there, and try again.";
        case Kind::noAppInArchive:
            return "The update archive doesn't contain a single app, so Tarnwell won't install it.";
        case Kind::buildMismatch:
            // `number` is the build found in the archive. With 41 found and 43 announced, the
            // sentence names 41 first and 43 second.
            return "The downloaded app (build " + std::to_string(number) +
                   ") isn't the build the update feed announced (build " + std::to_string(announcedBuild) +
                   "), so Tarnwell won't install it.";
    }
    // Each enumerator returns above, so this serves only values outside the enumeration. Having no
    // default label lets compilers warn when a new kind lacks a sentence.
    return {};
}

}  // namespace

// The base class is initialised first, so `describe` reads `text` before it is moved into `text_`.
UpdateError::UpdateError(Kind kind, std::int64_t number, std::string text, std::int64_t announcedBuild)
    : Error(describe(kind, number, text, announcedBuild)),
      kind_(kind),
      number_(number),
      text_(std::move(text)),
      announcedBuild_(announcedBuild) {}

UpdateError UpdateError::feedUnavailable(std::int64_t statusCode) {
    // Returning a braced list requires the constructor to stay non-explicit; `announcedBuild`
    // falls back to 0.
    return {Kind::feedUnavailable, statusCode, {}};
}
// The path may be the folder around the bundle or the bundle itself, depending on which installer
// step was refused.
UpdateError UpdateError::notWritable(std::string path) {
    return {Kind::notWritable, 0, std::move(path)};
}
UpdateError UpdateError::downloadFailed(std::string detail) {
    return {Kind::downloadFailed, 0, std::move(detail)};
}
// Also used for an unpacked app whose permissions are too wide, with the offending path in the
// detail.
UpdateError UpdateError::unzipFailed(std::string detail) {
    return {Kind::unzipFailed, 0, std::move(detail)};
}
UpdateError UpdateError::wrongBundleIdentifier(std::string identifier) {
    return {Kind::wrongBundleIdentifier, 0, std::move(identifier)};
}
UpdateError UpdateError::notNewer(std::int64_t build) {
    return {Kind::notNewer, build, {}};
}
UpdateError UpdateError::signatureInvalid(std::string detail) {
    return {Kind::signatureInvalid, 0, std::move(detail)};
}
UpdateError UpdateError::invalidFeed() {
    return {Kind::invalidFeed, 0, {}};
}
UpdateError UpdateError::insecureDownloadURL() {
    return {Kind::insecureDownloadURL, 0, {}};
}
UpdateError UpdateError::translocated() {
    return {Kind::translocated, 0, {}};
}
UpdateError UpdateError::noAppInArchive() {
    return {Kind::noAppInArchive, 0, {}};
}
// The found build comes first. Both parameters have the same type, so swapped arguments would
// compile and only show in the sentence.
UpdateError UpdateError::buildMismatch(std::int64_t build, std::int64_t announcedBuild) {
    return {Kind::buildMismatch, build, {}, announcedBuild};
}

}  // namespace tarnwell
