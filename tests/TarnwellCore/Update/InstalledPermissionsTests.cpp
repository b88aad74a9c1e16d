#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "TarnwellCore/Update/BundleManifest.h"
#include "UpdateInstallerFixture.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

using InstalledPermissionsTests = testing::UpdateInstallerFixture;

// The permission bits of the bundle (".") and of every folder and file in it; links are left out.
std::map<std::string, mode_t> modes(const fs::path& bundle) {
    std::map<std::string, mode_t> result;
    struct stat info {};
    if (::lstat(bundle.c_str(), &info) == 0) result["."] = info.st_mode & 07777;
    for (auto it = fs::recursive_directory_iterator(bundle); it != fs::recursive_directory_iterator(); ++it) {
        if (::lstat(it->path().c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
            result[it->path().lexically_relative(bundle).generic_string()] = info.st_mode & 07777;
        }
    }
    return result;
}

// Whoever serves the archive can change the permission bits of its entries without touching the signed
// bytes; none of those changes may leave the installed app open to other users.
TEST_F(InstalledPermissionsTests, AGenuineReleaseServedWithWritableEntriesInstallsWithSafeModes) {
    sign();
    auto expected = modes(release);
    expected["."] = 0755;
    expected["Contents/_CodeSignature"] = 0755;
    expected["Contents/_CodeSignature/manifest.json"] = 0644;
    expected["Contents/_CodeSignature/manifest.sig"] = 0644;

    const std::string top = "Tarnwell.app/";
    const std::string signature = "Tarnwell.app/Contents/_CodeSignature/";
    auto everyEntry = [&](mode_t folders, mode_t fileBits) {
        std::map<std::string, mode_t> result{{top, folders}};
        for (const auto& [path, mode] : modes(release)) {
            if (path == ".") continue;
            const bool folder = fs::is_directory(fs::symlink_status(release / path));
            result[top + path + (folder ? "/" : "")] = folder ? folders : mode | fileBits;
        }
        return result;
    };
    struct Case {
        std::string name;
        std::map<std::string, mode_t> archiveModes;
    };
    const Case cases[] = {
        // Neither is covered by the signed manifest.
        {"world-writable top and signature folders",
         {{top, 0777},
          {signature, 0777},
          {signature + "manifest.json", 0666},
          {signature + "manifest.sig", 0777}}},
        {"sticky world-writable top folder", {{top, 01777}, {signature, 01775}}},
        // Covered by the manifest, which records them without group or other write.
        {"every folder world-writable, every file group- and world-writable", everyEntry(0777, 0022)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(installed);
        testing::makeBundle(installed, testing::identifier, "1.0", "41", "old");
        testing::ZipBuilder builder;
        builder.tree(release);
        for (const auto& [name, mode] : c.archiveModes) builder.mode(name, mode);
        fs::remove(archive);
        zip(builder);

        EXPECT_EQ(install(), installed);
        EXPECT_EQ(testing::readFile(installed / "Contents/MacOS/Tarnwell"), "new");
        EXPECT_EQ(modes(installed), expected);
    }

    // A set-group-ID folder is refused outright, as set-ID entries always were.
    fs::remove_all(installed);
    testing::makeBundle(installed, testing::identifier, "1.0", "41", "old");
    fs::remove(archive);
    zip(testing::ZipBuilder().tree(release).mode(top, 02777));
    EXPECT_EQ(installError(),
              UpdateError::unzipFailed("“Tarnwell.app/” has a set-user-ID or set-group-ID bit"));
    expectNothingChanged();
}

// Accepts what the real verifier accepts, then lets others write to one folder of the bundle, as a bundle
// unpacked with the archive's permission bits would be.
class LoosenedAfterVerifying : public SignatureVerifying {
  public:
    LoosenedAfterVerifying(std::shared_ptr<SignatureVerifying> inner, std::string folder, mode_t mode)
        : inner_(std::move(inner)), folder_(std::move(folder)), mode_(mode) {}
    void verify(const fs::path& bundle) const override {
        inner_->verify(bundle);
        fs::permissions(bundle / folder_, static_cast<fs::perms>(mode_));
    }

  private:
    std::shared_ptr<SignatureVerifying> inner_;
    std::string folder_;
    mode_t mode_;
};

TEST_F(InstalledPermissionsTests, ABundleOtherUsersCouldChangeIsNotSwappedIn) {
    sign();
    zip(testing::ZipBuilder().tree(release));
    const std::pair<std::string, mode_t> cases[] = {
        {".", 0777}, {"Contents", 0775}, {"Contents/MacOS", 0757}, {"Contents/MacOS/Tarnwell", 0775}};
    for (const auto& [folder, mode] : cases) {
        SCOPED_TRACE(folder);
        const auto loosening = std::make_shared<LoosenedAfterVerifying>(verifier, folder, mode);
        UpdateInstaller installer(installed, AppVersion{"1.0", 41}, testing::identifier, downloader,
                                  loosening, options());
        const std::string name = folder == "." ? "Tarnwell.app" : "Tarnwell.app/" + folder;
        try {
            installer.install(AppRelease{"2.0", 42, *URL::fileURL(archive.string()), ""}, {}, {});
            ADD_FAILURE() << "the install succeeded";
        } catch (const UpdateError& error) {
            EXPECT_EQ(error, UpdateError::unzipFailed("“" + name + "” could be changed by other users"));
        }
        expectNothingChanged();
    }
}

}  // namespace
}  // namespace tarnwell
