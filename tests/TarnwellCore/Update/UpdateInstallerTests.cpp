#include <gtest/gtest.h>

#include <system_error>

#include "TarnwellCore/Update/BundleInfo.h"
#include "TarnwellCore/Update/BundleSigner.h"
#include "TarnwellCore/Update/CodeSignatureVerifier.h"
#include "TarnwellCore/Update/Ed25519.h"
#include "TarnwellCore/Update/StreamingDownloader.h"
#include "TarnwellCore/Update/UpdateInstaller.h"
#include "UpdateTestSupport.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

const std::string identifier = "dev.tarnwell.Test.linux";

class RecordingDownloader : public UpdateDownloading {
  public:
    explicit RecordingDownloader(std::shared_ptr<UpdateDownloading> inner) : inner_(std::move(inner)) {}
    void download(const URL& source, const fs::path& destination, const UpdateProgress& progress,
                  std::stop_token stop) override {
        ++calls;
        inner_->download(source, destination, progress, stop);
    }
    int calls = 0;

  private:
    std::shared_ptr<UpdateDownloading> inner_;
};

class UpdateInstallerTests : public ::testing::Test {
  protected:
    UpdateInstallerTests() {
        testing::makeBundle(installed, identifier, "1.0", "41", "old");
        testing::makeBundle(release, identifier, "2.0", "42", "new");
        testing::writeFile(release / "Contents/Resources/readme.txt", "hello");
        fs::create_directory_symlink("../Resources", release / "Contents/MacOS/Resources");
    }

    void sign() { signBundle(release, keys.privateKeyPEM); }

    fs::path zip(testing::ZipBuilder builder = {}) {
        builder.write(archive);
        return archive;
    }

    UpdateInstaller installer(UpdateInstaller::Options options) {
        return UpdateInstaller(installed, AppVersion{"1.0", 41}, identifier, downloader, verifier,
                               std::move(options));
    }
    UpdateInstaller::Options options() {
        auto options = UpdateInstaller::Options::standard();
        options.temporaryRoot = work / "system-tmp";
        return options;
    }

    fs::path install(const URL& url, UpdateInstaller::Options options) {
        return installer(std::move(options)).install(AppRelease{"2.0", 42, url, ""}, {}, {});
    }
    fs::path install() { return install(*URL::fileURL(archive.string()), options()); }

    UpdateError installError(UpdateInstaller::Options options) {
        try {
            install(*URL::fileURL(archive.string()), std::move(options));
        } catch (const UpdateError& error) {
            return error;
        }
        ADD_FAILURE() << "the install succeeded";
        return UpdateError::invalidFeed();
    }
    UpdateError installError() { return installError(options()); }

    // The running bundle is untouched and no temporary folder is left beside it.
    void expectNothingChanged() {
        EXPECT_EQ(testing::readFile(installed / "Contents/MacOS/Tarnwell"), "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(installed.parent_path()), fs::directory_iterator()),
                  1);
    }

    testing::TemporaryDirectory work;
    fs::path installed = work / "Applications/Tarnwell.app";
    fs::path release = work / "release/Tarnwell.app";
    fs::path archive = work / "update.zip";
    ed25519::KeyPair keys = ed25519::generate();
    std::shared_ptr<RecordingDownloader> downloader =
        std::make_shared<RecordingDownloader>(std::make_shared<StreamingDownloader>());
    std::shared_ptr<CodeSignatureVerifier> verifier =
        std::make_shared<CodeSignatureVerifier>(std::vector<std::string>{keys.publicKeyHex});
};

TEST_F(UpdateInstallerTests, InstallsASignedNewerBuildServedOverHTTPS) {
    sign();
    testing::TemporaryDirectory served;
    zip(testing::ZipBuilder().tree(release)).swap(archive);
    fs::copy_file(archive, served / "Tarnwell-2.0.zip");
    testing::TestHTTPSServer server(served.path());
    HTTPTransferOptions transfer;
    transfer.caFile = server.certificate();
    downloader = std::make_shared<RecordingDownloader>(std::make_shared<StreamingDownloader>(transfer));

    std::vector<double> reports;
    const auto result =
        installer(options()).install(AppRelease{"2.0", 42, server.url("/Tarnwell-2.0.zip"), ""},
                                     [&](double f) { reports.push_back(f); }, {});
    EXPECT_EQ(result, installed);
    EXPECT_EQ(bundleBuildNumber(readBundleInfo(installed)), 42);
    EXPECT_EQ(testing::readFile(installed / "Contents/MacOS/Resources/readme.txt"), "hello");
    EXPECT_NO_THROW(verifier->verify(installed));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 1.0);
    EXPECT_EQ(std::distance(fs::directory_iterator(installed.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(UpdateInstallerTests, RefusesAppsThatFailIdentityBuildOrSignature) {
    struct Case {
        std::string name;
        std::function<void()> prepare;
        UpdateError expected;
    };
    const Case cases[] = {
        {"tampered file",
         [&] {
             sign();
             testing::writeFile(release / "Contents/Resources/readme.txt", "evil");
         },
         UpdateError::signatureInvalid("“Contents/Resources/readme.txt” was changed after signing")},
        {"unsigned", [] {}, UpdateError::signatureInvalid("the app has no signature")},
        {"other identifier",
         [&] {
             testing::makeBundle(release, "other.app", "2.0", "42");
             sign();
         },
         UpdateError::wrongBundleIdentifier("other.app")},
        {"no information",
         [&] {
             fs::remove(release / "Contents/Info.json");
             sign();
         },
         UpdateError::wrongBundleIdentifier("")},
        {"lower build",
         [&] {
             testing::makeBundle(release, identifier, "0.9", "40");
             sign();
         },
         UpdateError::notNewer(40)},
        {"same build",
         [&] {
             testing::makeBundle(release, identifier, "1.0", "41");
             sign();
         },
         UpdateError::notNewer(41)},
        {"no build",
         [&] {
             testing::makeBundle(release, identifier, "2.0", "x42");
             sign();
         },
         UpdateError::notNewer(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(release);
        testing::makeBundle(release, identifier, "2.0", "42", "new");
        testing::writeFile(release / "Contents/Resources/readme.txt", "hello");
        c.prepare();
        fs::remove(archive);
        zip(testing::ZipBuilder().tree(release));
        EXPECT_EQ(installError(), c.expected);
        expectNothingChanged();
    }
}

TEST_F(UpdateInstallerTests, RefusesUnsafeArchiveEntriesNamingThem) {
    struct Case {
        testing::ZipBuilder builder;
        std::string entry;
    };
    auto base = [&] { return testing::ZipBuilder().directory("Tarnwell.app/"); };
    Case cases[] = {
        {base().file("../evil.txt", "x"), "“../evil.txt” points outside the archive"},
        {base().file("Tarnwell.app/../../evil.txt", "x"),
         "“Tarnwell.app/../../evil.txt” points outside the archive"},
        {base().symlink("Tarnwell.app/escape", "../../../etc"),
         "“Tarnwell.app/escape” is a symbolic link that points outside the archive"},
        {base().symlink("Tarnwell.app/absolute", "/etc/passwd"),
         "“Tarnwell.app/absolute” is a symbolic link that points outside the archive"},
        {base().file("/tmp/tarnwell-absolute", "x"), "“/tmp/tarnwell-absolute” has an absolute path"},
        // Zip archives cannot carry hard links, so the extractor's refusal of them has no case here.
        {base().file("Tarnwell.app/setuid", "x", 04755),
         "“Tarnwell.app/setuid” has a set-user-ID or set-group-ID bit"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.entry);
        fs::remove(archive);
        zip(c.builder);
        EXPECT_EQ(installError(), UpdateError::unzipFailed(c.entry));
        expectNothingChanged();
    }
    EXPECT_FALSE(fs::exists(work / "evil.txt"));
}

TEST_F(UpdateInstallerTests, CapsEntriesAndUnpackedSize) {
    zip(testing::ZipBuilder()
            .directory("Tarnwell.app/")
            .file("Tarnwell.app/big", std::string(5000, 'x'))
            .file("Tarnwell.app/more", "y"));
    auto limited = options();
    limited.unpackLimits.maxEntries = 2;
    EXPECT_EQ(installError(limited),
              UpdateError::unzipFailed("“Tarnwell.app/more” exceeds the limit of 2 entries"));
    limited = options();
    limited.unpackLimits.maxTotalBytes = 4000;
    EXPECT_EQ(installError(limited),
              UpdateError::unzipFailed("“Tarnwell.app/big” makes the unpacked app larger than allowed"));
    expectNothingChanged();
}

TEST_F(UpdateInstallerTests, NeedsExactlyOneAppAtTheTop) {
    zip(testing::ZipBuilder().directory("Tarnwell.app/").directory("Other.app/"));
    EXPECT_EQ(installError(), UpdateError::noAppInArchive());
    fs::remove(archive);
    zip(testing::ZipBuilder().directory("folder/").directory("folder/Tarnwell.app/"));
    EXPECT_EQ(installError(), UpdateError::noAppInArchive());

    testing::TemporaryDirectory unpacked;
    fs::create_directory(unpacked / "Real.APP");
    fs::create_directory_symlink("Real.APP", unpacked / "Link.app");
    testing::writeFile(unpacked / "file.app", "");
    EXPECT_EQ(UpdateInstaller::findApp(unpacked.path()), unpacked / "Real.APP");
}

TEST_F(UpdateInstallerTests, ChecksTheLocationBeforeAnyDownload) {
    sign();
    zip(testing::ZipBuilder().tree(release));
    auto temporary = options();
    temporary.temporaryRoot = work.path();
    EXPECT_EQ(installError(temporary), UpdateError::translocated());

    auto readOnly = options();
    readOnly.fileOperations.isWritable = [](const fs::path&) { return false; };
    EXPECT_EQ(installError(readOnly), UpdateError::notWritable(installed.parent_path().string()));
    EXPECT_EQ(downloader->calls, 0);
    expectNothingChanged();
}

TEST_F(UpdateInstallerTests, AReportedReplacementErrorCountsOnlyWhenTheVerifiedNewBundleIsInPlace) {
    sign();
    zip(testing::ZipBuilder().tree(release));

    auto failsAfterSwapping = options();
    failsAfterSwapping.fileOperations.exchange = [](const fs::path& newApp, const fs::path& app) {
        UpdateInstaller::FileOperations::system().exchange(newApp, app);
        throw std::system_error(EIO, std::generic_category(), "late failure");
    };
    EXPECT_EQ(install(*URL::fileURL(archive.string()), failsAfterSwapping), installed);
    EXPECT_EQ(bundleBuildNumber(readBundleInfo(installed)), 42);

    fs::remove_all(installed);
    testing::makeBundle(installed, identifier, "1.0", "41", "old");
    auto refused = options();
    refused.fileOperations.exchange = [](const fs::path&, const fs::path&) {
        std::throw_with_nested(std::runtime_error("outer"));
    };
    EXPECT_THROW(install(*URL::fileURL(archive.string()), refused), std::runtime_error);
    refused.fileOperations.exchange = [](const fs::path&, const fs::path&) {
        try {
            throw std::system_error(EACCES, std::generic_category(), "rename");
        } catch (...) {
            std::throw_with_nested(std::runtime_error("outer"));
        }
    };
    EXPECT_EQ(installError(refused), UpdateError::notWritable(installed.string()));
    expectNothingChanged();
}

}  // namespace
}  // namespace tarnwell
