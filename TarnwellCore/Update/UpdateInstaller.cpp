/*
 * Replaces the running app's bundle with a downloaded one. `install` checks the location, then
 * downloads and unpacks into a temporary folder beside the bundle, and examines the identity,
 * signature and permissions of the app found there before it swaps the two paths. The order
 * matters: nothing touches the installed bundle until each check has passed, and the temporary
 * folder is removed on success and on failure alike. Steps report refusals as `UpdateError`, and a
 * stop request is honoured up to the swap.
 */
#include "TarnwellCore/Update/UpdateInstaller.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>
#include <vector>

#include "TarnwellCore/Support/Cancellation.h"
#include "TarnwellCore/Support/Text.h"
#include "TarnwellCore/Update/BundleInfo.h"
#include "TarnwellCore/Update/UpdateError.h"

namespace tarnwell {

namespace {

namespace fs = std::filesystem;

// Both paths are resolved first, so symbolic links don't hide where the bundle lies. For the
// folder /tmp, /tmp/a/B.app gives a/B.app and is inside; /home/B.app gives a path starting with ..
// and is not; the folder itself gives a single dot and is not.
bool isInside(const fs::path& path, const fs::path& folder) {
    std::error_code error;
    const fs::path realFolder = fs::weakly_canonical(folder, error);
    if (error) return false;
    const fs::path realPath = fs::weakly_canonical(path, error);
    if (error) return false;
    const auto relative = realPath.lexically_relative(realFolder);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// A bundle that a build made inside its build folder (a CMake build tree has CMakeCache.txt at its top):
// the next build or a clean would undo an update there, so it is not replaced in place.
bool isInsideBuildTree(const fs::path& app) {
    std::error_code error;
    const fs::path real = fs::weakly_canonical(app, error);
    if (error) return false;
    for (fs::path folder = real.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (fs::exists(folder / "CMakeCache.txt", error)) return true;
        // The parent of the root is the root again, so without this break the loop would not end.
        if (folder == folder.root_path()) break;
    }
    return false;
}

bool isOnReadOnlyFileSystem(const fs::path& path) {
    struct statvfs info {};
    // A failed query counts as not read-only, which leaves the decision to the writability test in
    // `checkLocation`.
    return ::statvfs(path.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

void exchangePaths(const fs::path& newApp, const fs::path& app) {
    // The exchange is one step, so the app path holds a complete bundle at each moment. The old
    // bundle ends up at `newApp`, inside the temporary folder.
    if (::renameat2(AT_FDCWD, newApp.c_str(), AT_FDCWD, app.c_str(), RENAME_EXCHANGE) == 0) return;
    const int code = errno;
    // These two codes are what a file system or kernel without the exchange flag returns; other
    // errors, such as a missing permission, are passed on.
    if (code != EINVAL && code != ENOSYS) throw std::system_error(code, std::generic_category(), "rename");
    // A file system without atomic exchange: move the old bundle aside, then the new one in, and put the old
    // one back when the second step fails.
    const fs::path aside = newApp.parent_path() / (newApp.filename().string() + ".previous");
    // The old bundle is parked next to `newApp`, so it goes away together with the temporary
    // folder.
    if (::rename(app.c_str(), aside.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "rename");
    if (::rename(newApp.c_str(), app.c_str()) != 0) {
        // Saved at once, because the rename that restores the old bundle may overwrite `errno`.
        const int moveCode = errno;
        ::rename(aside.c_str(), app.c_str());
        throw std::system_error(moveCode, std::generic_category(), "rename");
    }
}

// Looks at the error itself and then, recursively, at the errors nested in it, so a wrapped
// permission failure is still recognised.
bool isPermissionError(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        const auto& code = system->code();
        if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) return true;
    }
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    // The null test is required: `rethrow_nested` terminates the program when no exception is
    // held.
    if (nested == nullptr || nested->nested_ptr() == nullptr) return false;
    try {
        nested->rethrow_nested();
    } catch (const std::exception& underlying) {
        return isPermissionError(underlying);
    } catch (...) {
    }
    return false;
}

}  // namespace

UpdateInstaller::FileOperations UpdateInstaller::FileOperations::system() {
    return FileOperations{
        [](const fs::path& directory) { return ::access(directory.c_str(), W_OK) == 0; },
        exchangePaths,
    };
}

UpdateInstaller::Options UpdateInstaller::Options::standard() {
    // The temporary directory given here marks where the bundle must not run from; unpacking takes
    // place beside the bundle instead.
    return Options{fs::temp_directory_path(), UnpackLimits{}, FileOperations::system()};
}

UpdateInstaller::UpdateInstaller(fs::path appPath, AppVersion current, std::string bundleIdentifier,
                                 std::shared_ptr<UpdateDownloading> downloader,
                                 std::shared_ptr<SignatureVerifying> verifier, Options options)
    : appPath_(std::move(appPath)),
      current_(std::move(current)),
      bundleIdentifier_(std::move(bundleIdentifier)),
      downloader_(std::move(downloader)),
      verifier_(std::move(verifier)),
      options_(std::move(options)) {}

fs::path UpdateInstaller::install(const AppRelease& release, const UpdateProgress& progress,
                                  std::stop_token stop) {
    checkLocation();
    // Created outside the `try`, as a failure up to this point leaves no folder to remove.
    const fs::path temporary = makeTemporaryDirectory();
    try {
        const fs::path archive = temporary / archiveName;
        download(release, archive, progress, stop);

        const fs::path extracted = temporary / extractedName;
        ArchiveExtractor(options_.unpackLimits).extract(archive, extracted, stop);

        const fs::path newApp = findApp(extracted);
        // The build found here is handed to `replace`, which uses it to recognise the new bundle
        // after a swap that reported an error.
        const std::int64_t newBuild = checkIdentity(newApp, release.build);
        verifier_->verify(newApp);
        checkPermissions(newApp);
        // The last point at which a stop request ends the install; `replace` takes no token and
        // runs to its end.
        throwIfStopped(stop);

        fs::path installed = replace(newApp, newBuild);
        // After a successful swap this folder holds the old bundle, so this call is what deletes
        // it.
        removeTemporaryDirectory(temporary);
        return installed;
    } catch (...) {
        removeTemporaryDirectory(temporary);
        throw;
    }
}

void UpdateInstaller::checkLocation() const {
    // Tested before the writability of the folder, so a read-only file system gets the advice to
    // move the app rather than the one to download by hand.
    if (isInside(appPath_, options_.temporaryRoot) || isOnReadOnlyFileSystem(appPath_) ||
        isInsideBuildTree(appPath_)) {
        throw UpdateError::translocated();
    }
    const fs::path parent = appPath_.parent_path();
    // The parent folder is what counts, because the temporary folder is created in it and the swap
    // renames an entry in it.
    if (!options_.fileOperations.isWritable(parent)) throw UpdateError::notWritable(parent.string());
}

fs::path UpdateInstaller::makeTemporaryDirectory() const {
    // Beside the bundle, so the new bundle can be swapped in on the same file system.
    std::string pattern = (appPath_.parent_path() / ".tarnwell-update-XXXXXX").string();
    // `mkdtemp` writes the chosen name over the X characters in place, so `pattern` holds the real
    // path afterwards. The folder is accessible to its owner only.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "The update folder couldn't be created");
    }
    return pattern;
}

void UpdateInstaller::download(const AppRelease& release, const fs::path& archive,
                               const UpdateProgress& progress, std::stop_token stop) const {
    // Keeps reports between 0 and 1: NaN and -0.5 become 0, and 1.7 becomes 1. It refers to the
    // caller's `progress`, so it must not be used after this method returns.
    const UpdateProgress clamped = [&progress](double fraction) {
        if (!progress) return;
        if (std::isnan(fraction) || fraction <= 0) {
            progress(0);
        } else {
            progress(fraction > 1 ? 1 : fraction);
        }
    };
    try {
        downloader_->download(release.url, archive, clamped, stop);
    } catch (const UpdateError&) {
        throw;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& error) {
        // A transfer ended by a stop request may surface as an ordinary error; this reports it as
        // a stop instead of a failed download.
        throwIfStopped(stop);
        throw UpdateError::downloadFailed(error.what());
    }
    // Reports completion even if the downloader never reached 1. The controller switches from
    // downloading to installing on this value and ignores a repeated one.
    clamped(1.0);
}

fs::path UpdateInstaller::findApp(const fs::path& directory) {
    std::vector<fs::path> apps;
    for (const auto& entry : fs::directory_iterator(directory)) {
        std::error_code error;
        const auto status = entry.symlink_status(error);
        // The entry's own status is read without following links, so a link to an app folder is
        // not counted. Plain files are passed over too.
        if (error || fs::is_symlink(status) || !fs::is_directory(status)) continue;
        const std::string extension = entry.path().extension().string();
        if (text::lowercased(extension) != ".app") continue;
        apps.push_back(entry.path());
    }
    // Both no app and more than one are refused, since there would be nothing to tell which one to
    // install.
    if (apps.size() != 1) throw UpdateError::noAppInArchive();
    return apps.front();
}

std::int64_t UpdateInstaller::checkIdentity(const fs::path& app, std::int64_t announcedBuild) const {
    // Read before the signature is checked, so it is read as untrusted.
    const auto info = readUntrustedBundleInfo(app);
    const std::string identifier = bundleString(info, "CFBundleIdentifier").value_or("");
    if (identifier != bundleIdentifier_) throw UpdateError::wrongBundleIdentifier(identifier);
    const std::int64_t build = bundleBuildNumber(info).value_or(0);
    // A missing build was read as 0 and normally fails here. With build 41 running and 42
    // announced, 41 is refused as not newer, while 43 passes this line and fails the next test.
    if (current_.build >= build) throw UpdateError::notNewer(build);
    // A signed older release served in place of the announced one is still a downgrade of what the user
    // agreed to install.
    if (build != announcedBuild) throw UpdateError::buildMismatch(build, announcedBuild);
    return build;
}

// The last look before the swap: an installed app that another user could change is as good as theirs.
void UpdateInstaller::checkPermissions(const fs::path& app) {
    const fs::path base = app.parent_path();
    auto check = [&base](const fs::path& path) {
        struct stat info {};
        // Links are skipped because their own mode bits read as 0777 on Linux and grant nothing;
        // testing them would refuse each bundle that contains one.
        if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
        // Write access for the group or for others is enough to refuse: 0775 fails, 0755 passes.
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            throw UpdateError::unzipFailed("“" + path.lexically_relative(base).generic_string() +
                                           "” could be changed by other users");
        }
    };
    // The iterator below visits only what lies inside the bundle, so the bundle folder needs its
    // own check.
    check(app);
    std::error_code error;
    fs::recursive_directory_iterator iterator(app, fs::directory_options::skip_permission_denied, error);
    for (; !error && iterator != fs::recursive_directory_iterator(); iterator.increment(error)) {
        check(iterator->path());
    }
}

fs::path UpdateInstaller::replace(const fs::path& newApp, std::int64_t newBuild) const {
    try {
        options_.fileOperations.exchange(newApp, appPath_);
        return appPath_;
    } catch (const std::exception& error) {
        // The swap may have happened before the error was reported. Only a bundle that carries the new build
        // and passes the signature check counts as installed.
        if (bundleBuildNumber(readBundleInfo(appPath_)) == newBuild) {
            try {
                verifier_->verify(appPath_);
                return appPath_;
            } catch (const std::exception&) {
            }
        }
        if (isPermissionError(error)) throw UpdateError::notWritable(appPath_.string());
        // Rethrows the error of the swap, not that of the signature check, whose handler has
        // already finished.
        throw;
    }
}

void UpdateInstaller::removeTemporaryDirectory(const fs::path& directory) {
    std::error_code error;
    // Errors are returned as a code instead of thrown, so a failed cleanup doesn't replace the
    // error that ended the install.
    fs::remove_all(directory, error);
    if (!error) return;

    // Deleting an entry needs write and search permission on its folder, and an unpacked archive
    // may contain folders without them. The folders are therefore collected, opened up for their
    // owner and removed in a second attempt.
    std::vector<fs::path> directories{directory};
    fs::recursive_directory_iterator iterator(directory, fs::directory_options::skip_permission_denied,
                                              error);
    for (; !error && iterator != fs::recursive_directory_iterator(); iterator.increment(error)) {
        std::error_code statusError;
        const auto status = iterator->symlink_status(statusError);
        if (!statusError && fs::is_directory(status)) directories.push_back(iterator->path());
    }
    for (const auto& path : directories) {
        struct stat info {};
        // Adds owner access and keeps the other bits, so 0555 becomes 0755. If the mode can't be
        // read, 0700 is used.
        const mode_t mode = ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) | 0700 : 0700;
        ::chmod(path.c_str(), mode);
    }
    // The outcome of this second attempt is not examined, so leftovers don't change the result of
    // the install.
    fs::remove_all(directory, error);
}

}  // namespace tarnwell
