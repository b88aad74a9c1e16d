#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "TarnwellCore/Update/AppVersion.h"
#include "TarnwellCore/Update/ArchiveExtractor.h"
#include "TarnwellCore/Update/SignatureVerifying.h"
#include "TarnwellCore/Update/UpdateDownloading.h"
#include "TarnwellCore/Update/UpdateInstalling.h"

namespace tarnwell {

// Puts a release in place of the running bundle: checks that the bundle may be replaced where it lies,
// downloads the archive into a private folder beside the bundle, unpacks it, finds the one app inside,
// checks identity, build (newer, and the one the feed announced) and signature, makes sure no other user can
// change it, and swaps it with the running bundle in one atomic exchange. The
// private folder, holding the old bundle after a swap, is removed on every path.
class UpdateInstaller : public UpdateInstalling {
  public:
    // File operations that tests replace, since permission failures cannot be provoked as root.
    struct FileOperations {
        // True when entries can be created in the folder.
        std::function<bool(const std::filesystem::path& directory)> isWritable;
        // Swaps the two paths atomically; throws std::system_error.
        std::function<void(const std::filesystem::path& newApp, const std::filesystem::path& app)> exchange;

        static FileOperations system();
    };

    struct Options {
        // A bundle under this folder runs from a temporary copy and must not be replaced.
        std::filesystem::path temporaryRoot;
        UnpackLimits unpackLimits;
        FileOperations fileOperations;

        // The system's temporary folder, default limits and the real file operations.
        static Options standard();
    };

    static constexpr const char* archiveName = "update.zip";
    static constexpr const char* extractedName = "extracted";

    UpdateInstaller(std::filesystem::path appPath, AppVersion current, std::string bundleIdentifier,
                    std::shared_ptr<UpdateDownloading> downloader,
                    std::shared_ptr<SignatureVerifying> verifier, Options options = Options::standard());

    std::filesystem::path install(const AppRelease& release, const UpdateProgress& progress,
                                  std::stop_token stop) override;

    // The one app directory (extension "app", any case, not a link) at the top of an unpacked archive.
    static std::filesystem::path findApp(const std::filesystem::path& directory);

    // Removes a folder with everything in it, making read-only folders writable when needed. Never throws.
    static void removeTemporaryDirectory(const std::filesystem::path& directory);

  private:
    void checkLocation() const;
    std::filesystem::path makeTemporaryDirectory() const;
    void download(const AppRelease& release, const std::filesystem::path& archive,
                  const UpdateProgress& progress, std::stop_token stop) const;
    std::int64_t checkIdentity(const std::filesystem::path& app, std::int64_t announcedBuild) const;
    static void checkPermissions(const std::filesystem::path& app);
    std::filesystem::path replace(const std::filesystem::path& newApp, std::int64_t newBuild) const;

    std::filesystem::path appPath_;
    AppVersion current_;
    std::string bundleIdentifier_;
    std::shared_ptr<UpdateDownloading> downloader_;
    std::shared_ptr<SignatureVerifying> verifier_;
    Options options_;
};

}  // namespace tarnwell
