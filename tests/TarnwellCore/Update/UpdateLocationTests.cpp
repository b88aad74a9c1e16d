/*
 * Runs a real installer on bundles in different folders and checks that a bad location is refused
 * before any download starts. Each row gets its own bundle, downloader and installer. The
 * downloader stub throws a known error, so an allowed location ends in that error and a refused
 * one in the translocated error, while the call count shows how far the install came.
 */
#include <gtest/gtest.h>

#include "TarnwellCore/Update/UpdateError.h"
#include "TarnwellCore/Update/UpdateInstaller.h"
#include "UpdateTestSupport.h"

// Where the running bundle lies decides whether it may replace itself: a bundle installed in the user's
// applications folder may, one inside a build folder may not.
namespace tarnwell {
namespace {

namespace fs = std::filesystem;

// Counts the downloads that got past the location check and ends each with a known error.
class RefusingDownloader : public UpdateDownloading {
  public:
    void download(const URL&, const fs::path&, const UpdateProgress&, std::stop_token) override {
        ++calls;
        throw UpdateError::downloadFailed("no network in this test");
    }
    int calls = 0;
};

class AcceptingVerifier : public SignatureVerifying {
  public:
    void verify(const fs::path&) const override {}
};

TEST(UpdateLocation, InstalledBundleMayBeReplacedButNotOneInABuildFolder) {
    const std::string identifier = "dev.tarnwell.Test.linux";
    testing::TemporaryDirectory work;
    // Both marker files are empty, so it is their presence that turns the two folders into build
    // folders.
    testing::writeFile(work / "source/build/CMakeCache.txt", "");
    testing::writeFile(work / "source/build-test/CMakeCache.txt", "");
    struct Row {
        fs::path bundle;
        bool allowed;
    };
    // The nested row has its marker one folder above the bundle's parent, so looking in the direct
    // parent alone would miss it. The last row lies beside the build folders, whose markers must
    // not count against it.
    const Row rows[] = {
        {work / "home/Applications/Tarnwell.app", true},
        {work / "source/build/Tarnwell.app", false},
        {work / "source/build-test/nested/Tarnwell.app", false},
        {work / "source/Tarnwell.app", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bundle.string());
        testing::makeBundle(row.bundle, identifier, "1.0", "41", "old");
        auto downloader = std::make_shared<RefusingDownloader>();
        auto options = UpdateInstaller::Options::standard();
        options.temporaryRoot = work / "system-tmp";
        UpdateInstaller installer(row.bundle, AppVersion{"1.0", 41}, identifier, downloader,
                                  std::make_shared<AcceptingVerifier>(), options);
        try {
            installer.install(AppRelease{"2.0", 42, *URL::parse("https://example.com/Tarnwell.zip"), ""}, {},
                              {});
            // An allowed row has to fail too, since the stub throws as soon as it is asked to
            // download.
            ADD_FAILURE() << "the install succeeded";
        } catch (const UpdateError& error) {
            if (row.allowed) {
                EXPECT_EQ(error.kind(), UpdateError::Kind::downloadFailed) << error.what();
            } else {
                EXPECT_EQ(error, UpdateError::translocated());
                EXPECT_STREQ(
                    error.what(),
                    "Tarnwell is running from a temporary or read-only location. Move Tarnwell to "
                    "the Applications folder in your home folder, open it from there, and try again.");
            }
        }
        EXPECT_EQ(downloader->calls, row.allowed ? 1 : 0);
    }
}

}  // namespace
}  // namespace tarnwell
