#include <gtest/gtest.h>

#include <cstdio>

#include "TarnwellCore/Update/ArchiveExtractor.h"
#include "TarnwellCore/Update/BundleInfo.h"
#include "TarnwellCore/Update/BundleManifest.h"
#include "UpdateInstallerFixture.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

using EntryCapTests = testing::UpdateInstallerFixture;

// The entries of the release's archive: the bundle folder, everything below it, and the signature folder
// with its two files once signed.
std::int64_t archiveEntries(const fs::path& bundle) {
    const auto below = std::distance(fs::recursive_directory_iterator(bundle), fs::recursive_directory_iterator());
    return 1 + static_cast<std::int64_t>(below) + (fs::exists(bundle / BundleManifest::signatureDirectory) ? 0 : 3);
}

// However many entries the unpacking allows, the manifest of a bundle that large is still read: the entry cap
// is the one that is reached, and it names itself.
TEST_F(EntryCapTests, ASignedReleaseAsLargeAsTheEntryCapInstalls) {
    const std::int64_t cap = UnpackLimits{}.maxEntries;
    const fs::path translations = release / "Contents/Resources/translations";
    fs::create_directories(translations);
    std::int64_t entries = archiveEntries(release);
    fs::path folder;
    for (int file = 0; entries < cap; ++file) {
        char name[48];
        if (file % 1000 == 0) {
            std::snprintf(name, sizeof name, "part-%03d", file / 1000);
            folder = translations / name;
            fs::create_directory(folder);
            if (++entries == cap) break;
        }
        std::snprintf(name, sizeof name, "message-catalogue-%06d.qm", file);
        testing::writeFile(folder / name, "");
        ++entries;
    }
    ASSERT_EQ(archiveEntries(release), cap);
    sign();
    testing::ZipBuilder builder;
    builder.tree(release);
    zip(builder);

    EXPECT_EQ(install(), installed);
    EXPECT_EQ(bundleBuildNumber(readBundleInfo(installed)), 42);
    // More than a cap of 16 MiB would have let through.
    EXPECT_GT(fs::file_size(installed / BundleManifest::manifestPath), 16u << 20);

    fs::remove_all(installed);
    testing::makeBundle(installed, testing::identifier, "1.0", "41", "old");
    fs::remove(archive);
    zip(builder.file("Tarnwell.app/Contents/Resources/one-more", ""));
    EXPECT_EQ(installError(), UpdateError::unzipFailed("“Tarnwell.app/Contents/Resources/one-more” exceeds the limit of " +
                                                       std::to_string(cap) + " entries"));
    expectNothingChanged();

    // Nor is a bundle of one entry more signed.
    testing::writeFile(release / "Contents/Resources/one-more", "");
    EXPECT_THROW(sign(), std::runtime_error);
}

}  // namespace
}  // namespace tarnwell
