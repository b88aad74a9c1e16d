#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TarnwellCore/Update/BundleSigner.h"
#include "TarnwellCore/Update/CodeSignatureVerifier.h"
#include "TarnwellCore/Update/Ed25519.h"
#include "TarnwellCore/Update/StreamingDownloader.h"
#include "TarnwellCore/Update/UpdateInstaller.h"
#include "UpdateTestSupport.h"

namespace tarnwell::testing {

namespace fs = std::filesystem;

inline const std::string identifier = "dev.tarnwell.Test.linux";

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

// Links below "d/" that each stay inside the archive when their targets are read as text, while "d/l<n>"
// really leads n folders above the unpacked folder. In reverse order each link is written before the links
// it goes through exist, so that only a look at the finished tree shows where they lead.
inline ZipBuilder& escapingChain(ZipBuilder& builder, int levels, bool reversed) {
    std::vector<std::pair<std::string, std::string>> links{{"d/r", ".."}, {"d/l1", "r/.."}};
    for (int level = 2; level <= levels; ++level) {
        links.emplace_back("d/l" + std::to_string(level), "l" + std::to_string(level - 1) + "/..");
    }
    if (reversed) std::reverse(links.begin(), links.end());
    for (const auto& [name, target] : links) builder.symlink(name, target);
    return builder;
}

// An installed build 41 at Applications/Tarnwell.app and a release build 42 (with a file reached through a
// link) at release/Tarnwell.app, signed with a throw-away key on demand; installs read the archive update.zip
// from a file URL.
class UpdateInstallerFixture : public ::testing::Test {
  protected:
    UpdateInstallerFixture() {
        makeBundle(installed, identifier, "1.0", "41", "old");
        makeBundle(release, identifier, "2.0", "42", "new");
        writeFile(release / "Contents/Resources/readme.txt", "hello");
        fs::create_directory_symlink("../Resources", release / "Contents/MacOS/Resources");
    }

    void sign() { signBundle(release, keys.privateKeyPEM); }

    fs::path zip(ZipBuilder builder = {}) {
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
        EXPECT_EQ(readFile(installed / "Contents/MacOS/Tarnwell"), "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(installed.parent_path()), fs::directory_iterator()),
                  1);
    }

    TemporaryDirectory work;
    fs::path installed = work / "Applications/Tarnwell.app";
    fs::path release = work / "release/Tarnwell.app";
    fs::path archive = work / "update.zip";
    ed25519::KeyPair keys = ed25519::generate();
    std::shared_ptr<RecordingDownloader> downloader =
        std::make_shared<RecordingDownloader>(std::make_shared<StreamingDownloader>());
    std::shared_ptr<CodeSignatureVerifier> verifier =
        std::make_shared<CodeSignatureVerifier>(std::vector<std::string>{keys.publicKeyHex});
};

}  // namespace tarnwell::testing
