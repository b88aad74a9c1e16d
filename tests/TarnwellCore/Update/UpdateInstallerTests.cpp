/*
 * Runs the real installer on small bundles and archives built in a temporary folder, and checks
 * both the outcome and what was left on disk. A test prepares the release, zips it, installs it
 * over build 41 and expects either the new bundle in place or one exact error with the old bundle
 * untouched. Changes made before signing test the identity and build rules, while changes made
 * after it test the signature. Hostile archives are also watched through inotify, so that touching
 * a folder outside the unpacked tree is noticed even when the install is refused.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "TarnwellCore/Update/BundleInfo.h"
#include "TarnwellCore/Update/BundleManifest.h"
#include "TarnwellCore/Update/BundleSigner.h"
#include "TarnwellCore/Update/CodeSignatureVerifier.h"
#include "TarnwellCore/Update/Ed25519.h"
#include "TarnwellCore/Update/StreamingDownloader.h"
#include "TarnwellCore/Update/UpdateInstaller.h"
#include "UpdateInstallerFixture.h"
#include "UpdateTestSupport.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

using testing::escapingChain;
using testing::identifier;
using testing::RecordingDownloader;
using UpdateInstallerTests = testing::UpdateInstallerFixture;

// Records what happens in a folder (not below it) from its creation on.
class FolderWatch {
  public:
    // The descriptor is non-blocking so that touched() can drain the queue and return instead of
    // waiting for another event. Events from before the watch was added are not seen, so whatever
    // a test prepares must be finished first.
    FolderWatch(const fs::path& folder, std::uint32_t mask) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), mask) < 0) ADD_FAILURE() << "inotify failed";
    }
    ~FolderWatch() { ::close(fd_); }

    // The names (or "." for the folder itself) of the entries touched so far.
    std::vector<std::string> touched() const {
        std::vector<std::string> names;
        // The kernel writes inotify_event records straight into this buffer, so it needs their
        // alignment.
        alignas(inotify_event) char buffer[65536];
        ssize_t length = 0;
        // With the queue empty, read fails with EAGAIN and returns -1, which ends the loop. The
        // events read are consumed, so a second call reports only later ones.
        while ((length = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // The name is absent, with a length of 0, when the event concerns the watched
                // folder itself.
                names.push_back(event->len > 0 ? event->name : ".");
                // Records vary in size: the name's length includes its padding, so adding it to
                // the header size lands on the next record.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

  private:
    int fd_;
};

TEST_F(UpdateInstallerTests, InstallsASignedNewerBuildServedOverHTTPS) {
    sign();
    testing::TemporaryDirectory served;
    zip(testing::ZipBuilder().tree(release)).swap(archive);
    fs::copy_file(archive, served / "Tarnwell-2.0.zip");
    testing::TestHTTPSServer server(served.path());
    HTTPTransferOptions transfer;
    // The test server's certificate isn't one the system knows, so the transfer must be told to
    // accept it.
    transfer.caFile = server.certificate();
    // Replaced before installer() is called, since that hands the current downloader to the
    // installer it builds.
    downloader = std::make_shared<RecordingDownloader>(std::make_shared<StreamingDownloader>(transfer));

    std::vector<double> reports;
    const auto result =
        installer(options()).install(AppRelease{"2.0", 42, server.url("/Tarnwell-2.0.zip"), ""},
                                     [&](double f) { reports.push_back(f); }, {});
    EXPECT_EQ(result, installed);
    EXPECT_EQ(bundleBuildNumber(readBundleInfo(installed)), 42);
    EXPECT_EQ(testing::readFile(installed / "Contents/MacOS/Resources/readme.txt"), "hello");
    // Verifies the bundle again at its final place, after the swap.
    EXPECT_NO_THROW(verifier->verify(installed));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 1.0);
    // Only the app itself may remain in its folder; the old bundle and the working folder must be
    // gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(installed.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(UpdateInstallerTests, RefusesAppsThatFailIdentityBuildOrSignature) {
    struct Case {
        std::string name;
        std::function<void()> prepare;
        UpdateError expected;
    };
    // Each row changes one thing in an otherwise installable build 42. Except for the first two
    // rows, the bundle is signed after the change, so its signature matches and the identity or
    // build rule has to refuse it.
    const Case cases[] = {
        {"tampered file",
         [&] {
             sign();
             // Written after signing, so the file no longer matches what the manifest recorded.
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
             // Equal isn't newer: the installed build is 41 too.
             testing::makeBundle(release, identifier, "1.0", "41");
             sign();
         },
         UpdateError::notNewer(41)},
        {"no build",
         [&] {
             // A build that isn't a plain number is treated as 0, which gives the error for an
             // invalid build.
             testing::makeBundle(release, identifier, "2.0", "x42");
             sign();
         },
         UpdateError::notNewer(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an empty folder, because a signature or a removed file from the previous
        // case would otherwise carry over.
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

// The feed names the build the user agreed to install; a genuine, signed release of another build served
// in its place (an older one, say) is not installed.
TEST_F(UpdateInstallerTests, RefusesAReleaseOfAnotherBuildThanTheFeedAnnounced) {
    sign();
    zip(testing::ZipBuilder().tree(release));
    const URL url = *URL::fileURL(archive.string());
    // Build 42 is signed and newer than 41, so only the announced number can stop it. 43 shows
    // that being off by one is enough.
    for (const std::int64_t announced : {99, 43}) {
        SCOPED_TRACE(announced);
        try {
            installer(options()).install(AppRelease{"9.9", announced, url, ""}, {}, {});
            ADD_FAILURE() << "the install succeeded";
        } catch (const UpdateError& error) {
            EXPECT_EQ(error, UpdateError::buildMismatch(42, announced));
        }
        expectNothingChanged();
    }
}

TEST_F(UpdateInstallerTests, RefusesUnsafeArchiveEntriesNamingThem) {
    struct Case {
        testing::ZipBuilder builder;
        std::string entry;
    };
    // The app folder makes the archive look ordinary up to the bad entry, which the error must
    // then name.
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

TEST_F(UpdateInstallerTests, RefusesHostileArchivesWithoutReadingOutsideOrTooMuch) {
    // Unpacked at Applications/.tarnwell-update-XXXXXX/extracted: three folders up is `work`, and
    // enough folders up is the root of the file system.
    const int toWork = 3;
    // The root itself counts as a path component, hence the 1 taken off. For a work folder
    // /tmp/abc there are three components, so 3 + 3 - 1 = 5: three levels up to /tmp/abc and two
    // more to the root.
    const int toRoot = toWork + static_cast<int>(std::distance(work.path().begin(), work.path().end())) - 1;
    const fs::path outside = work / "outside";
    // The identifier here differs from the expected one, so reading this file would give a
    // wrong-identifier error that contains its content, not the error about the link.
    testing::writeFile(outside / "secret.json", "{\"CFBundleIdentifier\": \"" + identifier + "-secret\"}");
    // Opening a FIFO for reading normally blocks until a writer appears, so following a link to
    // this one could hang the install.
    ASSERT_EQ(::mkfifo((outside / "fifo").c_str(), 0644), 0);
    const std::string info = "Tarnwell.app/Contents/Info.json";
    // Blanks after a JSON value keep it valid, so the size is the reason for a refusal, and they
    // compress to a small archive.
    const std::string hugeBlank(100 * 1000 * 1000, ' ');
    auto unpackedLink = [](const std::string& name) {
        return UpdateError::unzipFailed("“" + name + "” is a symbolic link that points outside the archive");
    };
    // The change comes after signing, so the altered file doesn't match its signature either. The
    // expected errors name the size, which means the limit must apply before the content is
    // compared.
    auto signedRelease = [&](const std::function<void()>& change) {
        testing::makeBundle(release, identifier, "2.0", "42", "new");
        sign();
        change();
        return testing::ZipBuilder().tree(release);
    };
    // Puts the information file's link before the chain it depends on, and the chain in reverse.
    // From Tarnwell.app/Contents, “../../d/” leads to the d folder inside the archive, so the
    // target text alone looks harmless.
    auto linkedInfo = [&](const std::string& target, int levels) {
        testing::ZipBuilder builder;
        builder.directory("Tarnwell.app/").symlink(info, "../../d/" + target);
        return escapingChain(builder, levels, true);
    };

    struct Case {
        std::string name;
        // A function, so that the archive is built inside the loop, after the release folder has
        // been cleared. Two of the cases write that folder themselves.
        std::function<testing::ZipBuilder()> archive;
        UpdateError expected;
    };
    const Case cases[] = {
        {"chained links reaching the root",
         [&] {
             testing::ZipBuilder builder;
             // In forward order each link already exists when the next one uses it. The first to
             // leave is d/l1, which leads one folder above the unpacked tree, so the error names
             // that one.
             return escapingChain(builder.directory("Tarnwell.app/"), toRoot, false);
         },
         unpackedLink("d/l1")},
        {"a link to a link to /etc",
         [&] {
             testing::ZipBuilder builder;
             builder.directory("Tarnwell.app/")
                 .symlink(info, "../../d/etc/hostname")
                 .symlink("d/etc", "l" + std::to_string(toRoot) + "/etc");
             return escapingChain(builder, toRoot, true);
         },
         unpackedLink(info)},
        {"information file linked to a file outside",
         [&] { return linkedInfo("l" + std::to_string(toWork) + "/outside/secret.json", toWork); },
         unpackedLink(info)},
        {"information file linked to /dev/zero",
         [&] { return linkedInfo("l" + std::to_string(toRoot) + "/dev/zero", toRoot); }, unpackedLink(info)},
        {"information file linked to a FIFO outside",
         [&] { return linkedInfo("l" + std::to_string(toWork) + "/outside/fifo", toWork); },
         unpackedLink(info)},
        // The zip reader gives only files, folders and links, so no case puts a FIFO itself in the archive.
        {"entry written through a link",
         [&] {
             return testing::ZipBuilder()
                 .directory("Tarnwell.app/Contents/")
                 .symlink("Tarnwell.app/Contents/MacOS", "../../d")
                 .file("Tarnwell.app/Contents/MacOS/Tarnwell", "x");
         },
         UpdateError::unzipFailed("“Tarnwell.app/Contents/MacOS/Tarnwell” lies behind the symbolic link "
                                  "“Tarnwell.app/Contents/MacOS”")},
        {"link in place of a folder already written",
         [&] {
             return testing::ZipBuilder()
                 .file("Tarnwell.app/Contents/Info.json", "{}")
                 .symlink("Tarnwell.app/Contents", "../d");
         },
         UpdateError::unzipFailed("“Tarnwell.app/Contents” replaces an earlier entry")},
        {"information file of 100 MB",
         [&] {
             return signedRelease([&] {
                 testing::writeFile(release / "Contents/Info.json",
                                    "{\"CFBundleIdentifier\": \"" + identifier +
                                        "\", \"CFBundleVersion\": \"42\"}" + hugeBlank);
             });
         },
         UpdateError::signatureInvalid("“Contents/Info.json” is larger than 16 KiB")},
        {"manifest of 100 MB",
         [&] {
             return signedRelease(
                 [&] { testing::writeFile(release / BundleManifest::manifestPath, "{}" + hugeBlank); });
         },
         UpdateError::signatureInvalid("“Contents/_CodeSignature/manifest.json” is larger than 64 MiB")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(release);
        fs::remove(archive);
        zip(c.archive());
        // Watches all events, so even opening or listing something in the outside folder counts.
        FolderWatch outsideWatch(outside, IN_ALL_EVENTS);
        // Leaves out opens and reads, because the installer must read update.zip from this folder.
        // Both watches start after the archive is written, so preparing it isn't recorded.
        FolderWatch workWatch(work.path(), IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVE);
        EXPECT_EQ(installError(), c.expected);
        EXPECT_EQ(outsideWatch.touched(), std::vector<std::string>{});
        EXPECT_EQ(workWatch.touched(), std::vector<std::string>{});
        expectNothingChanged();
    }
}

TEST_F(UpdateInstallerTests, RefusesAnEntryWhoseDataFailsItsChecksum) {
    sign();
    // Stored without compression, so the text of readme.txt appears in the archive as it is and
    // can be found and changed.
    zip(testing::ZipBuilder().stored().tree(release));
    std::string bytes = testing::readFile(archive);
    const auto at = bytes.find("hello");
    ASSERT_NE(at, std::string::npos);
    // Turns “hello” into “jello” without changing the length or the recorded checksum, so the
    // archive's structure stays valid and only the data check can fail.
    bytes[at] = 'j';
    testing::writeFile(archive, bytes);

    const auto error = installError();
    EXPECT_EQ(error.kind(), UpdateError::Kind::unzipFailed);
    // Searching backwards from position 0 matches only at the start. Just the entry's name is
    // fixed; the reason after it is left open.
    EXPECT_EQ(error.text().rfind("“Tarnwell.app/Contents/Resources/readme.txt”: ", 0), 0u) << error.text();
    expectNothingChanged();
}

TEST_F(UpdateInstallerTests, CapsEntriesAndUnpackedSize) {
    zip(testing::ZipBuilder()
            .directory("Tarnwell.app/")
            .file("Tarnwell.app/big", std::string(5000, 'x'))
            .file("Tarnwell.app/more", "y"));
    auto limited = options();
    // The folder and “big” use up both entries, so the third one, “more”, is named. The bundle is
    // unsigned, which doesn't matter because unpacking fails first.
    limited.unpackLimits.maxEntries = 2;
    EXPECT_EQ(installError(limited),
              UpdateError::unzipFailed("“Tarnwell.app/more” exceeds the limit of 2 entries"));
    limited = options();
    // The entry of 5000 bytes passes the 4000-byte limit by itself.
    limited.unpackLimits.maxTotalBytes = 4000;
    EXPECT_EQ(installError(limited),
              UpdateError::unzipFailed("“Tarnwell.app/big” makes the unpacked app larger than allowed"));
    expectNothingChanged();
}

TEST_F(UpdateInstallerTests, NeedsExactlyOneAppAtTheTop) {
    // Two apps at the top are as wrong as none. The second archive has its app one level down,
    // where it doesn't count.
    zip(testing::ZipBuilder().directory("Tarnwell.app/").directory("Other.app/"));
    EXPECT_EQ(installError(), UpdateError::noAppInArchive());
    fs::remove(archive);
    zip(testing::ZipBuilder().directory("folder/").directory("folder/Tarnwell.app/"));
    EXPECT_EQ(installError(), UpdateError::noAppInArchive());

    testing::TemporaryDirectory unpacked;
    fs::create_directory(unpacked / "Real.APP");
    // Neither a link to an app nor a plain file named like one is a candidate. That leaves
    // Real.APP, which also shows that the extension's case doesn't matter.
    fs::create_directory_symlink("Real.APP", unpacked / "Link.app");
    testing::writeFile(unpacked / "file.app", "");
    EXPECT_EQ(UpdateInstaller::findApp(unpacked.path()), unpacked / "Real.APP");
}

TEST_F(UpdateInstallerTests, ChecksTheLocationBeforeAnyDownload) {
    sign();
    zip(testing::ZipBuilder().tree(release));
    auto temporary = options();
    // Makes the folder that contains the installed app the temporary root, so the app counts as
    // running from a temporary location.
    temporary.temporaryRoot = work.path();
    EXPECT_EQ(installError(temporary), UpdateError::translocated());

    auto readOnly = options();
    // Replaces the check itself instead of changing permissions, which would not hold back a test
    // run as root. The error names the folder around the app, not the app.
    readOnly.fileOperations.isWritable = [](const fs::path&) { return false; };
    EXPECT_EQ(installError(readOnly), UpdateError::notWritable(installed.parent_path().string()));
    // Counts both attempts above: neither got as far as the downloader.
    EXPECT_EQ(downloader->calls, 0);
    expectNothingChanged();
}

TEST_F(UpdateInstallerTests, AReportedReplacementErrorCountsOnlyWhenTheVerifiedNewBundleIsInPlace) {
    sign();
    zip(testing::ZipBuilder().tree(release));

    auto failsAfterSwapping = options();
    failsAfterSwapping.fileOperations.exchange = [](const fs::path& newApp, const fs::path& app) {
        // The real swap happens first, so the new bundle is in place by the time the error is
        // thrown. The install must then succeed in spite of it.
        UpdateInstaller::FileOperations::system().exchange(newApp, app);
        throw std::system_error(EIO, std::generic_category(), "late failure");
    };
    EXPECT_EQ(install(*URL::fileURL(archive.string()), failsAfterSwapping), installed);
    EXPECT_EQ(bundleBuildNumber(readBundleInfo(installed)), 42);

    // Puts build 41 back. With build 42 still in place, the failures below could pass for finished
    // replacements.
    fs::remove_all(installed);
    testing::makeBundle(installed, identifier, "1.0", "41", "old");
    auto refused = options();
    refused.fileOperations.exchange = [](const fs::path&, const fs::path&) {
        // No exception is being handled here, so the nested pointer is null. Rethrowing a null
        // nested exception ends the process, so code that looks for an inner cause must cope with
        // this; the outer error is expected to come through.
        std::throw_with_nested(std::runtime_error("outer"));
    };
    EXPECT_THROW(install(*URL::fileURL(archive.string()), refused), std::runtime_error);
    refused.fileOperations.exchange = [](const fs::path&, const fs::path&) {
        try {
            throw std::system_error(EACCES, std::generic_category(), "rename");
        } catch (...) {
            // Thrown while the system_error is being handled, so that one becomes the inner
            // exception.
            std::throw_with_nested(std::runtime_error("outer"));
        }
    };
    // The permission error is found beneath the outer one and reported as not writable. The path
    // is the app's own, unlike the folder named by the check before the download.
    EXPECT_EQ(installError(refused), UpdateError::notWritable(installed.string()));
    expectNothingChanged();
}

}  // namespace
}  // namespace tarnwell
