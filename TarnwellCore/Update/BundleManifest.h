#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

// The signed description of an app bundle: every file, folder and symbolic link below the bundle, keyed by
// its path relative to the bundle, with type, permission bits, size and SHA-256 (files) or target (links).
// Contents/_CodeSignature, which holds the manifest and its signature, is not part of it.
struct BundleManifestEntry {
    enum class Type { file, directory, symlink };

    Type type = Type::file;
    std::uint32_t mode = 0;  // permission bits, 07777
    std::int64_t size = 0;   // files only
    std::string sha256;      // files only, lower-case hex
    std::string target;      // symbolic links only

    friend bool operator==(const BundleManifestEntry&, const BundleManifestEntry&) = default;
};

class BundleManifest {
  public:
    using Entries = std::map<std::string, BundleManifestEntry>;

    static constexpr std::string_view signatureDirectory = "Contents/_CodeSignature";
    static constexpr std::string_view manifestPath = "Contents/_CodeSignature/manifest.json";
    static constexpr std::string_view signaturePath = "Contents/_CodeSignature/manifest.sig";

    // The largest manifest that is read before its signature is checked. It holds the manifest of any bundle
    // within the unpacking's cap on entries (UnpackLimits): a file takes about 180 bytes plus its path.
    static constexpr std::size_t maxEncodedBytes = 64 * 1024 * 1024;
    // The entries of a bundle's archive beside those of its manifest: the bundle folder, the signature
    // folder, the manifest and the signature.
    static constexpr std::int64_t unlistedEntries = 4;

    BundleManifest() = default;
    explicit BundleManifest(Entries entries) : entries_(std::move(entries)) {}

    // Describes the bundle as it is on disk. Throws `UpdateError::signatureInvalid` for an entry that cannot
    // be described: another file type, an unreadable file, or a link pointing outside the bundle.
    static BundleManifest scan(const std::filesystem::path& bundle);

    // The JSON text that is signed (pretty-printed, keys sorted).
    std::string encoded() const;
    // Throws `UpdateError::signatureInvalid` for text that is not a manifest.
    static BundleManifest decode(std::string_view text);

    const Entries& entries() const { return entries_; }

    // Nothing when both describe the same bundle; otherwise a sentence naming the first difference.
    static std::optional<std::string> difference(const BundleManifest& signedManifest,
                                                 const BundleManifest& onDisk);

    friend bool operator==(const BundleManifest&, const BundleManifest&) = default;

  private:
    Entries entries_;
};

}  // namespace tarnwell
