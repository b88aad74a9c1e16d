#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "TarnwellCore/JSON/JSONValue.h"

namespace tarnwell {

// Reading an app bundle's information file, Contents/Info.json, which holds CFBundleIdentifier,
// CFBundleShortVersionString and CFBundleVersion.

inline constexpr std::string_view bundleInfoRelativePath = "Contents/Info.json";

// The file holds three short strings; anything near this size is not an information file.
inline constexpr std::size_t maxBundleInfoBytes = 16 * 1024;

// The top-level object of the bundle's Info.json; an empty object when the file is missing or unreadable,
// is reached through a symbolic link, is no regular file or larger than `maxBundleInfoBytes`, is no JSON,
// or holds no object.
JSONValue::Object readBundleInfo(const std::filesystem::path& bundle);

// The same for a bundle that nothing vouches for yet, where a file that is there but can't be used is an
// attack rather than a defect: it throws `UpdateError::signatureInvalid` naming the file. A missing file
// still gives an empty object.
JSONValue::Object readUntrustedBundleInfo(const std::filesystem::path& bundle);

// A build number as bundles write it: an optional single "+" or "-", then one or more ASCII digits, nothing
// else, within the signed 64-bit range.
std::optional<std::int64_t> parseBuildNumber(std::string_view text);

// CFBundleVersion of an information object when it is a string holding a build number.
std::optional<std::int64_t> bundleBuildNumber(const JSONValue::Object& info);

// The string value of a key; nothing when it is missing or not a string.
std::optional<std::string> bundleString(const JSONValue::Object& info, std::string_view key);

}  // namespace tarnwell
