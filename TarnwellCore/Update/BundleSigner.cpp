#include "TarnwellCore/Update/BundleSigner.h"

#include <string.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "TarnwellCore/Update/ArchiveExtractor.h"
#include "TarnwellCore/Update/BundleManifest.h"
#include "TarnwellCore/Update/Ed25519.h"

namespace tarnwell {

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::remove(path);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        throw fs::filesystem_error("The signature couldn't be written", path,
                                   std::make_error_code(std::errc::io_error));
    }
}

// The installer never takes group or other write permission or a sticky bit from an archive, so a bundle
// signed with them would never match its manifest once installed.
void dropPermissionsTheInstallerDrops(const fs::path& bundle) {
    constexpr mode_t dropped = S_IWGRP | S_IWOTH | S_ISVTX;
    for (auto it = fs::recursive_directory_iterator(bundle); it != fs::recursive_directory_iterator(); ++it) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || S_ISLNK(info.st_mode) || (info.st_mode & dropped) == 0)
            continue;
        if (::chmod(it->path().c_str(), info.st_mode & 07777 & ~dropped) != 0) {
            throw fs::filesystem_error("The permissions couldn't be changed", it->path(),
                                       std::error_code(errno, std::generic_category()));
        }
    }
}

// The entries the manifest will list, counted before any file is read.
std::int64_t listedEntries(const fs::path& bundle) {
    std::int64_t count = 0;
    for (auto it = fs::recursive_directory_iterator(bundle); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().lexically_relative(bundle) == BundleManifest::signatureDirectory) {
            it.disable_recursion_pending();
            continue;
        }
        ++count;
    }
    return count;
}

}  // namespace

void signBundle(const fs::path& bundle, std::string_view privateKeyPEM) {
    dropPermissionsTheInstallerDrops(bundle);
    // What the installer would refuse is not signed: the archive of the bundle must stay within the
    // unpacking's cap on entries, and the manifest within what the verifier reads.
    const std::int64_t maxEntries = UnpackLimits{}.maxEntries;
    const std::int64_t entries = listedEntries(bundle) + BundleManifest::unlistedEntries;
    if (entries > maxEntries) {
        throw std::runtime_error("the bundle's archive would hold " + std::to_string(entries) +
                                 " entries, more than the " + std::to_string(maxEntries) +
                                 " an update may hold");
    }
    const std::string manifest = BundleManifest::scan(bundle).encoded();
    if (manifest.size() > BundleManifest::maxEncodedBytes) {
        throw std::runtime_error("the manifest would take " + std::to_string(manifest.size()) +
                                 " bytes, more than the " + std::to_string(BundleManifest::maxEncodedBytes) +
                                 " an update may carry");
    }
    const std::string signature = ed25519::sign(privateKeyPEM, manifest);
    const auto directory = bundle / BundleManifest::signatureDirectory;
    fs::create_directories(directory);
    writeFile(bundle / BundleManifest::manifestPath, manifest);
    writeFile(bundle / BundleManifest::signaturePath, signature);
}

}  // namespace tarnwell
