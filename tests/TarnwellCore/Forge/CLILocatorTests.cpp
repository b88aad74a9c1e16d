/*
 * Checks how the locator finds a forge's command-line tool and how its absence is worded. Search
 * order, configured paths and error sentences are tested with an injected predicate over a set of
 * paths, so the outcome doesn't depend on what is installed. Tilde expansion and the default
 * directories are compared with the environment of the running process. The last test creates real
 * files to try the default executable check, alone and inside a locator.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "TarnwellCore/Forge/CLILocator.h"
#include "TarnwellCore/Forge/MissingClientError.h"
#include "tests/support/TemporaryDirectory.h"

namespace tarnwell {
namespace {

std::string home() {
    // getenv returns null when HOME is unset, and a std::string must not be built from null, so
    // that case becomes an empty string.
    const char* value = std::getenv("HOME");
    return value ? value : "";
}

// A locator over a fake file system: only the listed paths are executables.
CLILocator locatorWith(std::vector<std::string> searchPaths, std::set<std::string> executables) {
    // The set is moved into the lambda, so the returned locator owns it and doesn't refer to a
    // parameter that is gone after the return.
    return CLILocator{std::move(searchPaths),
                      [executables = std::move(executables)](const std::string& path) {
                          return executables.contains(path);
                      }};
}

// What an agent is told when a forge has no client: where the tool was looked for when it is nowhere to be
// found, the old sentence when the tool is there and the client is missing for another reason.
TEST(CLILocator, MissingClientErrorNamesWhereTheToolWasLookedFor) {
    const std::vector<std::string> directories{"/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin", "/usr/bin",
                                               "/home/me/.local/bin"};
    // Several directories are joined by commas with "or" before the last; the single directory of
    // the next check stands without either.
    EXPECT_STREQ(
        missingClientError(Forge::github, locatorWith(directories, {})).what(),
        "The GitHub CLI (gh) wasn't found in /home/linuxbrew/.linuxbrew/bin, /usr/local/bin, /usr/bin or "
        "/home/me/.local/bin. Install it or set its path in Tarnwell's Settings.");
    // The gh in /usr/bin must not count here, because GitLab's tool is glab.
    EXPECT_STREQ(
        missingClientError(Forge::gitlab, locatorWith({"/usr/bin"}, {"/usr/bin/gh"})).what(),
        "The GitLab CLI (glab) wasn't found in /usr/bin. Install it or set its path in Tarnwell's Settings.");
    // glab can be found in this setup, so the error must be the plain noClient one, without a list
    // of directories.
    EXPECT_EQ(missingClientError(Forge::gitlab, locatorWith(directories, {"/usr/local/bin/glab"})),
              WatchError::noClient(Forge::gitlab));
}

TEST(CLILocator, SearchesTheDirectoriesInOrder) {
    const std::vector<std::string> directories{"/brew/bin", "/usr/local/bin/", "/usr/bin"};
    struct Case {
        std::set<std::string> executables;
        std::optional<std::filesystem::path> expected;
    };
    const std::vector<Case> cases{
        {{"/brew/bin/gh", "/usr/local/bin/gh"}, "/brew/bin/gh"},
        // A trailing slash on the directory does not double.
        {{"/usr/local/bin/gh", "/usr/bin/gh"}, "/usr/local/bin/gh"},
        {{"/usr/bin/gh", "/usr/bin/glab"}, "/usr/bin/gh"},
        {{"/brew/bin/glab"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The same directories serve every row, so the first one holding gh decides: in the first
        // row /brew/bin wins over /usr/local/bin. A directory that holds only glab doesn't help a
        // search for gh.
        const auto locator = locatorWith(directories, c.executables);
        EXPECT_EQ(locator.locate("gh"), c.expected);
        EXPECT_EQ(locator.locate("gh", "  \n"), c.expected) << "a blank override counts as none";
        EXPECT_EQ(locator.locate("gh", ""), c.expected);
    }
}

TEST(CLILocator, AConfiguredPathIsTheOnlyPlaceLookedAt) {
    const auto locator =
        locatorWith({"/usr/local/bin"}, {"/usr/local/bin/gh", "/opt/gh", home() + "/tools/gh"});
    EXPECT_EQ(locator.locate("gh", "/opt/gh"), std::filesystem::path("/opt/gh"));
    EXPECT_EQ(locator.locate("gh", " \t/opt/gh\n"), std::filesystem::path("/opt/gh"));
    // Trimming covers Unicode spaces such as U+00A0 and U+2028, not just ASCII ones. It has to
    // come before the tilde is expanded, since the tilde isn't the first character until the space
    // is gone.
    EXPECT_EQ(locator.locate("gh", "\u00a0~/tools/gh\u2028 "), std::filesystem::path(home() + "/tools/gh"));
    // Not working means not found, never a silent switch to the copy in /usr/local/bin.
    EXPECT_EQ(locator.locate("gh", "/opt/missing/gh"), std::nullopt);
}

TEST(CLILocator, ExpandsALeadingTilde) {
    EXPECT_EQ(CLILocator::expandTilde("~"), home());
    EXPECT_EQ(CLILocator::expandTilde("~/bin/gh"), home() + "/bin/gh");
    // Only a tilde at the very start is expanded, and an unknown user name leaves the text as it
    // was. The ~root check expects a machine whose root account lives in /root.
    EXPECT_EQ(CLILocator::expandTilde("/opt/~/gh"), "/opt/~/gh");
    EXPECT_EQ(CLILocator::expandTilde("~no-such-user-tarnwell/gh"), "~no-such-user-tarnwell/gh");
    EXPECT_EQ(CLILocator::expandTilde("~root/gh"), "/root/gh");
}

TEST(CLILocator, DefaultsAreTheLinuxToolDirectories) {
    EXPECT_EQ(CLILocator::defaultSearchPaths(),
              (std::vector<std::string>{"/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin", "/usr/bin",
                                        home() + "/.local/bin"}));
    const CLILocator locator;
    EXPECT_EQ(locator.searchPaths, CLILocator::defaultSearchPaths());
}

TEST(CLILocator, DefaultExecutableTestWantsAnExecutableNonDirectory) {
    const tarnwell::testing::TemporaryDirectory temporary;
    const std::filesystem::path& directory = temporary.path();
    const auto executable = directory / "gh";
    const auto plain = directory / "plain";
    std::ofstream(executable) << "#!/bin/sh\n";
    std::ofstream(plain) << "#!/bin/sh\n";
    // The modes are set explicitly because a file created through ofstream gets no execute
    // permission.
    chmod(executable.c_str(), 0755);
    chmod(plain.c_str(), 0644);
    std::filesystem::create_directory(directory / "glab");
    // A directory with mode 0755 has its execute bits set, so permission bits alone would let it
    // pass as a tool.
    chmod((directory / "glab").c_str(), 0755);
    std::filesystem::create_symlink(executable, directory / "link");

    EXPECT_TRUE(CLILocator::defaultIsExecutable(executable.string()));
    EXPECT_TRUE(CLILocator::defaultIsExecutable((directory / "link").string()));
    EXPECT_FALSE(CLILocator::defaultIsExecutable(plain.string()));
    EXPECT_FALSE(CLILocator::defaultIsExecutable((directory / "glab").string()));
    EXPECT_FALSE(CLILocator::defaultIsExecutable((directory / "missing").string()));

    // With the real test: a directory named like the tool is skipped, and a configured path that is a
    // directory or lacks execute permission is not found.
    const CLILocator locator{{directory.string(), (directory / "second").string()},
                             CLILocator::defaultIsExecutable};
    // The locator already exists when this directory is created, so the lookup has to read the
    // file system at the time of the call.
    std::filesystem::create_directory(directory / "second");
    std::filesystem::copy_file(executable, directory / "second/glab");
    chmod((directory / "second/glab").c_str(), 0755);
    EXPECT_EQ(locator.locate("glab"), directory / "second/glab");
    EXPECT_EQ(locator.locate("gh", (directory / "glab").string()), std::nullopt);
    EXPECT_EQ(locator.locate("gh", plain.string()), std::nullopt);
    std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace tarnwell
