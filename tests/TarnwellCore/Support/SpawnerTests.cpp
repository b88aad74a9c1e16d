/*
 * Spawns real system programs and judges the spawner by what they print or by what /proc says
 * about them. Most tests put a child's standard output on a pipe, read it to the end and compare
 * the text; failures are compared by the error number of the exception thrown. The three session
 * modes (inherited, leader, detached) are told apart by process, group and session ids. Tests that
 * change signals, descriptors or the environment of the test process put them back at their end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "TarnwellCore/Support/Pipe.h"
#include "TarnwellCore/Support/Spawner.h"
#include "TarnwellCore/Support/SystemErrorText.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary directory, named after the process id and the test, so that test
// processes running at the same time do not share one.
class SpawnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        directory_ =
            fs::temp_directory_path() / ("spawner-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(directory_);
    }
    void TearDown() override { fs::remove_all(directory_); }

    // Runs `spawner` with its standard output on a pipe and gives what it wrote; waits for a direct child.
    static std::string outputOf(Spawner spawner) {
        Pipe pipe = Pipe::create();
        const pid_t pid = spawner.standardOutput(Spawner::Stream::of(pipe.writeEnd.get())).spawn();
        // The parent's copy of the write end has to go before reading: read reports the end only
        // when no writer is left, so the loop below would otherwise wait forever.
        pipe.writeEnd.reset();
        std::string output;
        char buffer[4096];
        ssize_t count;
        while ((count = ::read(pipe.readEnd.get(), buffer, sizeof buffer)) > 0) output.append(buffer, count);
        // Waiting comes after the pipe is drained. The other way round, a child that writes more
        // than the pipe holds would block on its write while the parent waits for it to exit.
        if (pid > 0) {
            EXPECT_EQ(::waitpid(pid, nullptr, 0), pid);
        }
        return output;
    }

    fs::path directory_;
};

// The error number of a spawn that fails, or 0.
int spawnError(const Spawner& spawner) {
    try {
        const pid_t pid = spawner.spawn();
        // A spawn that succeeds against expectation is still reaped, so that it does not disturb
        // later checks for children.
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        return 0;
    } catch (const std::system_error& error) {
        return error.code().value();
    }
}

bool hasUnreapedChild() {
    return ::waitpid(-1, nullptr, WNOHANG) == 0;
}

TEST_F(SpawnerTest, AProgramThatCannotRunIsAFailedSpawnInEveryMode) {
    const fs::path notExecutable = directory_ / "data.txt";
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // any spawn. A file made this way has no execute permission, hence EACCES rather than ENOENT.
    std::ofstream(notExecutable) << "no program\n";
    struct Case {
        std::string executable;
        Spawner::Session session;
        bool orRoot;
        int error;
    };
    const std::vector<Case> cases = {
        {(directory_ / "missing").string(), Spawner::Session::inherited, false, ENOENT},
        {(directory_ / "missing").string(), Spawner::Session::leader, false, ENOENT},
        {(directory_ / "missing").string(), Spawner::Session::detached, false, ENOENT},
        {(directory_ / "missing").string(), Spawner::Session::inherited, true, ENOENT},
        {notExecutable.string(), Spawner::Session::inherited, false, EACCES},
        {notExecutable.string(), Spawner::Session::detached, false, EACCES},
        // A relative name is used as given, never searched for on PATH.
        {"true", Spawner::Session::inherited, false, ENOENT},
    };
    for (const auto& c : cases) {
        Spawner spawner(c.executable, {});
        spawner.session(c.session);
        // The directory exists here, so the root fallback has nothing to do: permitting it must
        // not hide the missing program.
        if (c.orRoot) spawner.workingDirectory(directory_.string(), true);
        EXPECT_EQ(spawnError(spawner), c.error) << c.executable << " mode " << static_cast<int>(c.session);
        // Nothing is left behind to reap.
        EXPECT_FALSE(hasUnreapedChild()) << c.executable;
    }
}

TEST_F(SpawnerTest, AWorkingDirectoryThatCannotBeEnteredFailsOrFallsBackToRoot) {
    const std::string missing = (directory_ / "gone").string();
    // The missing path is the directory, not the program, so its ENOENT must reach the caller just
    // as a failed exec does.
    EXPECT_EQ(spawnError(Spawner("/bin/true", {}).workingDirectory(missing)), ENOENT);
    EXPECT_EQ(outputOf(Spawner("/bin/pwd", {}).workingDirectory(missing, true)), "/\n");
    // The expected path is made canonical because the temporary directory may be reached through a
    // symbolic link, while pwd prints the resolved path.
    EXPECT_EQ(outputOf(Spawner("/bin/pwd", {}).workingDirectory(directory_.string())),
              fs::canonical(directory_).string() + "\n");
}

TEST_F(SpawnerTest, TheChildGetsTheGivenEnvironmentOrTheCallersAndItsArguments) {
    ::setenv("SPAWNER_TEST_VALUE", "inherited", 1);
    // After the script, sh -c takes the next argument as $0 and the one after it as $1. The space
    // in "one two" shows that arguments are passed on whole, not split again.
    const std::vector<std::string> arguments = {
        "-c", "printf '%s|%s|%s' \"$SPAWNER_TEST_VALUE\" \"$0\" \"$1\"", "zero", "one two"};
    EXPECT_EQ(outputOf(Spawner("/bin/sh", arguments)), "inherited|zero|one two");
    EXPECT_EQ(outputOf(Spawner("/bin/sh", arguments).environment({"SPAWNER_TEST_VALUE=given"})),
              "given|zero|one two");
    // An empty environment counts as a given one: the variable expands to nothing instead of
    // falling back to the caller's "inherited".
    EXPECT_EQ(outputOf(Spawner("/bin/sh", arguments).environment({})), "|zero|one two");
    ::unsetenv("SPAWNER_TEST_VALUE");
}

// "pid (comm) state ppid pgrp session …" of /proc/self/stat, as the child itself reads it.
std::vector<long> idsOf(const std::string& stat) {
    // The command name may itself contain spaces or parentheses, so parsing starts after the last
    // one. For "42 (cat) R 7 42 42", skipping two characters lands on R, and the result is {42,
    // 42, 42}: process, group, session. The parent is read just to step over it.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    char state;
    long parent, group, session;
    fields >> state >> parent >> group >> session;
    return {std::stol(stat), group, session};
}

TEST_F(SpawnerTest, ALeaderGetsASessionAndGroupOfItsOwn) {
    const auto inherited = idsOf(outputOf(Spawner("/bin/cat", {"/proc/self/stat"})));
    EXPECT_EQ(inherited[1], ::getpgrp());
    EXPECT_EQ(inherited[2], ::getsid(0));

    const auto leader =
        idsOf(outputOf(Spawner("/bin/cat", {"/proc/self/stat"}).session(Spawner::Session::leader)));
    // A new session and its first group both take the id of the process that creates them, so all
    // three ids are equal.
    EXPECT_EQ(leader[1], leader[0]);
    EXPECT_EQ(leader[2], leader[0]);
}

// A background child runs at nice 10 (or the caller's nice, if that is higher), and a leader's scheduling
// group too, where the kernel groups processes by session; another child keeps the caller's priority.
TEST_F(SpawnerTest, ABackgroundChildRunsAtALowerPriorityThanItsCaller) {
    const auto niceOf = [](pid_t pid) {
        std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The nice value is the 17th field after the command's name.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 0; i < 17; ++i) fields >> field;
        return std::stoi(field);
    };
    const int callerNice = ::getpriority(PRIO_PROCESS, 0);
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "background" : "foreground");
        // The program has to be alive while its /proc files are read; 30 seconds is ample, and the
        // kill below ends it early.
        Spawner spawner("/bin/sleep", {"30"});
        spawner.session(Spawner::Session::leader);
        if (background) spawner.background();
        const pid_t pid = spawner.spawn();
        // A higher nice value means a lower priority, so the larger one wins: a caller at 0 gives
        // a child at 10, a caller at 15 keeps it at 15.
        EXPECT_EQ(niceOf(pid), background ? std::max(callerNice, Spawner::backgroundNice) : callerNice);
        std::ifstream groupFile("/proc/" + std::to_string(pid) + "/autogroup");
        std::string group;
        std::getline(groupFile, group);
        // Without autogroup support the file cannot be read and the string stays empty, so the
        // check is skipped.
        if (!group.empty()) EXPECT_TRUE(group.ends_with(background ? " nice 10" : " nice 0")) << group;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

TEST_F(SpawnerTest, TheChildStartsWithDefaultSignalsAndOnlyTheStandardDescriptors) {
    // What a program may have done to itself: ignore and block signals, open descriptors that survive exec.
    struct sigaction ignore {};
    // Ignored signals and the blocked mask both pass through fork and exec, so the child would
    // show them unless the spawn resets them. The previous state is saved for the test process.
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousTerm {};
    ::sigaction(SIGTERM, &ignore, &previousTerm);
    sigset_t blocked, previousMask;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
    // Opened without O_CLOEXEC, so it would appear in the child's listing if it were not closed.
    // The check below rules out a failed open and a number that coincides with a standard
    // descriptor.
    const int inheritable = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inheritable, 3);

    for (auto session : {Spawner::Session::inherited, Spawner::Session::leader, Spawner::Session::detached}) {
        std::istringstream status(
            outputOf(Spawner("/bin/grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"}).session(session)));
        std::string blockedLabel, ignoredLabel;
        std::uint64_t blockedSet = 0, ignoredSet = 0;
        // The hex setting stays on for both masks. Signal n is bit n - 1, so an ignored SIGTERM
        // (15) would show as 0x4000.
        status >> blockedLabel >> std::hex >> blockedSet >> ignoredLabel >> ignoredSet;
        // Both sets start at 0, so empty output would look like success; the label shows that
        // something was read.
        EXPECT_EQ(blockedLabel, "SigBlk:");
        EXPECT_EQ(blockedSet, 0U) << static_cast<int>(session);
        // glibc's spawn leaves its two internal real-time signals (32 and 33) ignored; nothing else may be.
        EXPECT_EQ(ignoredSet & ~(std::uint64_t{3} << 31), 0U) << static_cast<int>(session);
        // 3 is the listing's own handle on the directory.
        EXPECT_EQ(outputOf(Spawner("/bin/ls", {"/proc/self/fd"}).session(session)), "0\n1\n2\n3\n")
            << static_cast<int>(session);
    }

    ::close(inheritable);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
}

TEST_F(SpawnerTest, ADetachedChildIsNoChildOfOursAndLeadsNoSession) {
    const auto ids = idsOf(outputOf(Spawner("/bin/cat", {"/proc/self/stat"})
                                        .session(Spawner::Session::detached)
                                        .workingDirectory((directory_ / "gone").string(), true)));
    EXPECT_FALSE(hasUnreapedChild());
    // In a session of its own that it does not lead, so it can never acquire a controlling terminal.
    EXPECT_NE(ids[2], ::getsid(0));
    EXPECT_NE(ids[2], ids[0]);
    // Reading /proc/self/stat works from any directory, so pwd is needed to show that the fallback
    // to root took place.
    EXPECT_EQ(
        outputOf(
            Spawner("/bin/pwd", {}).session(Spawner::Session::detached).workingDirectory("/nowhere", true)),
        "/\n");
}

// Unknown numbers, negative ones included, keep their value in the text.
TEST(SystemErrorTextTests, DescribesKnownNumbersAndNamesUnknownOnes) {
    EXPECT_EQ(systemErrorText(ENOENT), "No such file or directory");
    EXPECT_EQ(systemErrorText(EACCES), "Permission denied");
    EXPECT_EQ(systemErrorText(4000), "Unknown error 4000");
    EXPECT_EQ(systemErrorText(-1), "Unknown error -1");
}

}  // namespace
}  // namespace tarnwell
