/*
 * Reads a bundle's info file as a JSON object and picks typed values out of it. Both readers cap
 * the file's size and share one parser; they differ only in whether a refused file is an error or
 * an empty object. The lookups then treat a missing key and a value of the wrong type alike, as
 * nothing.
 */
#include "TarnwellCore/Update/BundleInfo.h"

#include <limits>

#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/Update/ContainedFile.h"
#include "TarnwellCore/Update/UpdateError.h"

namespace tarnwell {

namespace {

JSONValue::Object parseBundleInfo(const ContainedFile& file) {
    if (file.status != ContainedFile::Status::read) return {};
    try {
        const JSONValue value = parseJSON(file.bytes);
        // Copied out, because the object belongs to the local `value`.
        if (const auto* object = value.objectValue()) return *object;
    } catch (const std::exception&) {
    }
    return {};
}

}  // namespace

JSONValue::Object readBundleInfo(const std::filesystem::path& bundle) {
    return parseBundleInfo(ContainedFile::read(bundle, bundleInfoRelativePath, maxBundleInfoBytes));
}

JSONValue::Object readUntrustedBundleInfo(const std::filesystem::path& bundle) {
    const auto file = ContainedFile::read(bundle, bundleInfoRelativePath, maxBundleInfoBytes);
    // Only a refusal by the file reader throws; content that is not a JSON object still comes back
    // empty.
    if (auto refusal = file.refusal(bundleInfoRelativePath, maxBundleInfoBytes); !refusal.empty()) {
        throw UpdateError::signatureInvalid(std::move(refusal));
    }
    return parseBundleInfo(file);
}

std::optional<std::int64_t> parseBuildNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate towards the negative side, which holds one value more than the positive side.
    std::int64_t value = 0;
    constexpr std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Checked before multiplying, as signed overflow is undefined. At -922337203685477580 a
        // digit 8 still fits and gives exactly the minimum, while 9 raises the bound to
        // -922337203685477579 and is rejected.
        if (value < (minimum + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The minimum has no positive counterpart, so 9223372036854775808 is valid only with a minus
    // sign.
    if (value == minimum) return std::nullopt;
    return -value;
}

std::optional<std::string> bundleString(const JSONValue::Object& info, std::string_view key) {
    const auto found = info.find(key);
    if (found == info.end()) return std::nullopt;
    const auto* text = found->second.stringValue();
    if (text == nullptr) return std::nullopt;
    return *text;
}

std::optional<std::int64_t> bundleBuildNumber(const JSONValue::Object& info) {
    const auto text = bundleString(info, "CFBundleVersion");
    if (!text) return std::nullopt;
    return parseBuildNumber(*text);
}

}  // namespace tarnwell
