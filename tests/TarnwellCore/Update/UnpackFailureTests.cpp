#include <gtest/gtest.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "TarnwellCore/Update/ArchiveExtractor.h"
#include "UpdateInstallerFixture.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

using UnpackFailureTests = testing::UpdateInstallerFixture;

struct ChildOutcome {
    bool ran = false;
    std::string output;  // what the child wrote, or why it couldn't run
};

// Runs `body` in a child process that has its own mount namespace, with a tmpfs of `size` mounted on
// `folder` there only, and returns what the body wrote. Needs the right to make a mount namespace (root).
ChildOutcome withSmallDisk(const fs::path& folder, const std::string& size,
                           const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return {false, "pipe failed"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string output;
        int code = 0;
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tarnwell-small-disk", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
            output = std::string("no private tmpfs: ") + ::strerrordesc_np(errno);
            code = 2;
        } else {
            try {
                output = body();
            } catch (const std::exception& error) {
                output = std::string("the body threw ") + error.what();
            }
        }
        for (std::size_t at = 0; at < output.size();) {
            const ssize_t written = ::write(fds[1], output.data() + at, output.size() - at);
            if (written <= 0) break;
            at += static_cast<std::size_t>(written);
        }
        ::_exit(code);
    }
    ::close(fds[1]);
    ChildOutcome outcome;
    char buffer[4096];
    ssize_t length = 0;
    while ((length = ::read(fds[0], buffer, sizeof buffer)) > 0) outcome.output.append(buffer, length);
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
}

// A disk that fills up while the genuine, signed release is unpacked is a failed unpacking, named after the
// entry and the system's reason, never an app that fails its signature check.
TEST_F(UnpackFailureTests, AFullDiskFailsTheUnpackingNotTheSignature) {
    testing::writeFile(release / "Contents/Resources/catalogue.dat", std::string(4 << 20, 'x'));
    sign();
    zip(testing::ZipBuilder().tree(release));
    ASSERT_LT(fs::file_size(archive), 256u * 1024);

    const fs::path applications = installed.parent_path();
    const auto outcome = withSmallDisk(applications, "1m", [&] {
        testing::makeBundle(installed, testing::identifier, "1.0", "41", "old");
        std::string result;
        try {
            install();
            result = "installed";
        } catch (const UpdateError& error) {
            result = std::to_string(static_cast<int>(error.kind())) + "|" + error.text();
        }
        const auto left = std::distance(fs::directory_iterator(applications), fs::directory_iterator());
        return result + "|" + testing::readFile(installed / "Contents/MacOS/Tarnwell") + "|" +
               std::to_string(left);
    });
    if (!outcome.ran && outcome.output.starts_with("no private tmpfs")) GTEST_SKIP() << outcome.output;
    ASSERT_TRUE(outcome.ran) << outcome.output;
    EXPECT_EQ(outcome.output, std::to_string(static_cast<int>(UpdateError::Kind::unzipFailed)) +
                                  "|“Tarnwell.app/Contents/Resources/catalogue.dat”: Write failed: " +
                                  ::strerrordesc_np(ENOSPC) + "|old|1");
}

// A link that leads outside only through a link written after it is refused once the whole archive is read;
// it must not be on disk then, not even until the caller removes the folder.
TEST_F(UnpackFailureTests, ALinkThatEscapesOnlyWithALaterOneIsNeverWritten) {
    testing::ZipBuilder builder;
    builder.directory("Tarnwell.app/").file("Tarnwell.app/readme.txt", "hello");
    testing::escapingChain(builder, 3, true);
    zip(builder);
    const fs::path destination = work / "extracted";
    try {
        ArchiveExtractor().extract(archive, destination);
        ADD_FAILURE() << "the archive was unpacked";
    } catch (const UpdateError& error) {
        EXPECT_EQ(error,
                  UpdateError::unzipFailed("“d/l3” is a symbolic link that points outside the archive"));
    }
    std::vector<std::string> links;
    for (auto it = fs::recursive_directory_iterator(destination); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->is_symlink()) links.push_back(it->path().lexically_relative(destination).generic_string());
    }
    EXPECT_EQ(links, std::vector<std::string>{});
}

}  // namespace
}  // namespace tarnwell
