#include "TarnwellCore/Update/CodeSignatureVerifier.h"

#include <sys/stat.h>

#include <optional>

#include "TarnwellCore/Update/ArchiveExtractor.h"
#include "TarnwellCore/Update/BundleManifest.h"
#include "TarnwellCore/Update/ContainedFile.h"
#include "TarnwellCore/Update/Ed25519.h"
#include "TarnwellCore/Update/UpdateError.h"

#ifndef TARNWELL_UPDATE_PUBLIC_KEYS
#define TARNWELL_UPDATE_PUBLIC_KEYS ""
#endif

namespace tarnwell {

namespace {

// A bundle with as many entries as an archive may hold must not fail on the manifest's cap first: this leaves
// every entry some 670 bytes, room for a path of 450 bytes and more beside the 182 a file's other fields take
// at most (the signer refuses to sign a manifest above the cap). The signature is 64 bytes.
constexpr std::size_t maxManifestBytes = BundleManifest::maxEncodedBytes;
static_assert(maxManifestBytes / UnpackLimits{}.maxEntries >= 640);
constexpr std::size_t maxSignatureBytes = 4 * 1024;

// The manifest and the signature are read before anything vouches for them: never through a link, never
// anything but a regular file, never more than the cap. Nothing when the file is missing.
std::optional<std::string> readSignatureFile(const std::filesystem::path& bundle, std::string_view path,
                                             std::size_t maxBytes) {
    auto file = ContainedFile::read(bundle, path, maxBytes);
    if (file.status == ContainedFile::Status::missing) return std::nullopt;
    if (auto refusal = file.refusal(path, maxBytes); !refusal.empty()) {
        throw UpdateError::signatureInvalid(std::move(refusal));
    }
    return std::move(file.bytes);
}

// The signature folder may hold the manifest and its signature and nothing else, since it is not covered
// by the manifest itself.
bool signatureDirectoryIsClean(const std::filesystem::path& bundle) {
    const auto directory = bundle / BundleManifest::signatureDirectory;
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(directory, error)) {
        const auto name = item.path().filename().string();
        if (name != "manifest.json" && name != "manifest.sig") return false;
    }
    return !error;
}

}  // namespace

CodeSignatureVerifier::CodeSignatureVerifier() : publicKeys_(pinnedPublicKeys()) {}

CodeSignatureVerifier::CodeSignatureVerifier(std::vector<std::string> publicKeysHex)
    : publicKeys_(std::move(publicKeysHex)) {}

std::vector<std::string> CodeSignatureVerifier::pinnedPublicKeys() {
    std::vector<std::string> keys;
    std::string current;
    for (const char c : std::string_view(TARNWELL_UPDATE_PUBLIC_KEYS)) {
        if (c == ',' || c == ';' || c == ' ') {
            if (!current.empty()) keys.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) keys.push_back(std::move(current));
    return keys;
}

void CodeSignatureVerifier::verify(const std::filesystem::path& bundle) const {
    struct stat info {};
    if (::lstat(bundle.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw UpdateError::signatureInvalid("the app is not a folder");
    }
    const auto manifest = readSignatureFile(bundle, BundleManifest::manifestPath, maxManifestBytes);
    const auto signature = readSignatureFile(bundle, BundleManifest::signaturePath, maxSignatureBytes);
    if (!manifest || !signature) throw UpdateError::signatureInvalid("the app has no signature");
    if (!signatureDirectoryIsClean(bundle)) {
        throw UpdateError::signatureInvalid("the signature folder holds files that aren't signed");
    }

    bool trusted = false;
    for (const auto& key : publicKeys_) {
        if (ed25519::verify(key, *manifest, *signature)) {
            trusted = true;
            break;
        }
    }
    if (!trusted) throw UpdateError::signatureInvalid("the signature isn't valid for any trusted key");

    const auto signedManifest = BundleManifest::decode(*manifest);
    const auto onDisk = BundleManifest::scan(bundle);
    if (auto difference = BundleManifest::difference(signedManifest, onDisk)) {
        throw UpdateError::signatureInvalid(std::move(*difference));
    }
}

}  // namespace tarnwell
