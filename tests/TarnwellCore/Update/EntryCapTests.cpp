#include <gtest/gtest.h>

#include <cstdio>

#include "TarnwellCore/Update/ArchiveExtractor.h"
#include "TarnwellCore/Update/BundleManifest.h"
#include "TarnwellCore/Update/BundleSigner.h"
#include "TarnwellCore/Update/CodeSignatureVerifier.h"
#include "TarnwellCore/Update/Ed25519.h"
#include "UpdateTestSupport.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

// The entries of a bundle's archive: the bundle folder, everything below it, and the signature folder with
// its two files once signed.
std::int64_t archiveEntries(const fs::path& bundle) {
    const auto below =
        std::distance(fs::recursive_directory_iterator(bundle), fs::recursive_directory_iterator());
    return 1 + static_cast<std::int64_t>(below) +
           (fs::exists(bundle / BundleManifest::signatureDirectory) ? 0 : 3);
}

// Fills the bundle with translation files, a thousand to a folder, until its archive would hold `count`
// entries.
void fillUpTo(const fs::path& bundle, std::int64_t count) {
    const fs::path translations = bundle / "Contents/Resources/translations";
    fs::create_directories(translations);
    std::int64_t entries = archiveEntries(bundle);
    fs::path folder;
    for (int file = 0; entries < count; ++file) {
        char name[48];
        if (file % 1000 == 0) {
            std::snprintf(name, sizeof name, "part-%03d", file / 1000);
            folder = translations / name;
            fs::create_directory(folder);
            if (++entries == count) break;
        }
        std::snprintf(name, sizeof name, "message-catalogue-%06d.qm", file);
        testing::writeFile(folder / name, "");
        ++entries;
    }
}

// A bundle as large as the unpacking lets through is signed and then accepted: its manifest is not refused
// for size first (with paths of some 70 bytes it takes well over 16 MiB). One entry more is refused by the
// signer, as the unpacking would refuse it.
TEST(EntryCapTests, ASignedBundleAsLargeAsTheEntryCapIsAccepted) {
    testing::TemporaryDirectory work;
    const fs::path bundle = work / "Tarnwell.app";
    const auto keys = ed25519::generate();
    const std::int64_t cap = UnpackLimits{}.maxEntries;
    testing::makeBundle(bundle, "dev.tarnwell.Test.linux", "2.0", "42");
    fillUpTo(bundle, cap);
    ASSERT_EQ(archiveEntries(bundle), cap);

    signBundle(bundle, keys.privateKeyPEM);
    ASSERT_EQ(archiveEntries(bundle), cap);
    EXPECT_GT(fs::file_size(bundle / BundleManifest::manifestPath), 16u << 20);
    EXPECT_NO_THROW(CodeSignatureVerifier({keys.publicKeyHex}).verify(bundle));

    testing::writeFile(bundle / "Contents/Resources/one-more", "");
    try {
        signBundle(bundle, keys.privateKeyPEM);
        ADD_FAILURE() << "a bundle above the cap was signed";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "the bundle's archive would hold " + std::to_string(cap + 1) +
                                                 " entries, more than the " + std::to_string(cap) +
                                                 " an update may hold");
    }
}

}  // namespace
}  // namespace tarnwell
