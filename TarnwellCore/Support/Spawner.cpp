/*
 * Starts a child process along one of two paths. spawn uses posix_spawn unless the child is to be
 * detached or its working directory may fall back to the root, which need steps that posix_spawn
 * cannot express. Those cases fork, and runChild does the setup by hand, sending the error number
 * of a failed step to the parent through a pipe. Both paths prepare the argument and environment
 * arrays in the parent, reset signals and close descriptors above 2 before the program starts. The
 * setters only store values, and spawn changes none of them.
 */
#include "TarnwellCore/Support/Spawner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "TarnwellCore/Support/Pipe.h"

extern char** environ;

namespace tarnwell {

namespace {

// Takes the code as an argument because the posix_spawn family returns its error numbers instead
// of setting errno.
[[noreturn]] void fail(int code, const char* step) {
    throw std::system_error(code, std::generic_category(), step);
}

// The posix_spawn objects, released whatever the outcome.
struct SpawnSettings {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    SpawnSettings() {
        if (const int code = posix_spawn_file_actions_init(&actions); code != 0) fail(code, "posix_spawn");
        // A constructor that throws gets no destructor call, so the first object has to be
        // released here by hand.
        if (const int code = posix_spawnattr_init(&attributes); code != 0) {
            posix_spawn_file_actions_destroy(&actions);
            fail(code, "posix_spawn");
        }
    }
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
};

// Everything the child reads, built before the spawn: after a fork nothing may allocate.
struct ChildImage {
    // argv and envp point into these strings, so the strings must stay unchanged, and the image
    // alive, until the child has been started.
    std::vector<std::string> argumentStrings;
    std::vector<std::string> environmentStrings;
    std::vector<char*> argv;
    std::vector<char*> envp;

    ChildImage(const std::string& executable, const std::vector<std::string>& arguments,
               const std::optional<std::vector<std::string>>& environment) {
        argumentStrings.reserve(arguments.size() + 1);
        argumentStrings.push_back(executable);
        argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
        // Pointers are taken only once all strings are in place: growing the vector would move
        // them, and short strings carry their characters inside the object.
        for (auto& argument : argumentStrings) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (environment) {
            environmentStrings = *environment;
            for (auto& entry : environmentStrings) envp.push_back(entry.data());
            envp.push_back(nullptr);
        }
    }

    // An environment that was set but is empty still has its closing null pointer in envp, so the
    // child gets no variables; only one that was not set falls back to the parent's.
    char* const* environmentPointers() const { return envp.empty() ? environ : envp.data(); }
};

// Child side of the fork path: async-signal-safe calls only. The descriptors it closes belong to the
// parent's owners, whose destructors never run here.
[[noreturn]] void reportAndExit(int report, int code) {
    // A write this small to a pipe is atomic, so the parent reads a whole int or nothing.
    [[maybe_unused]] auto ignored = ::write(report, &code, sizeof code);
    ::_exit(127);
}

// Ignored signals and the blocked mask both survive exec, so the program would otherwise start
// with the parent's choices. The calls for SIGKILL and SIGSTOP fail, which does no harm.
void resetSignals() {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaultAction, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Puts `stream` on `target`; returns an error number or 0.
int placeStream(const Spawner::Stream& stream, int target) {
    if (stream.descriptor >= 0) {
        if (stream.descriptor == target) {
            // dup2 onto itself keeps close-on-exec; the child must keep this one.
            const int flags = ::fcntl(target, F_GETFD);
            return flags >= 0 && ::fcntl(target, F_SETFD, flags & ~FD_CLOEXEC) == 0 ? 0 : errno;
        }
        // The copy made by dup2 does not carry close-on-exec, so it stays open in the program.
        return ::dup2(stream.descriptor, target) < 0 ? errno : 0;
    }
    const int null = ::open("/dev/null", stream.nullFlags);
    if (null < 0) return errno;
    // open returns the lowest free number, which is the target itself when that was closed; the
    // stream is then in place and must not be closed below.
    if (null == target) return 0;
    const int code = ::dup2(null, target) < 0 ? errno : 0;
    ::close(null);
    return code;
}

// Plain pointers into the Spawner and its ChildImage, readable in the forked child without
// allocating anything.
struct ForkPlan {
    const char* program;
    char* const* argv;
    char* const* envp;
    const Spawner::Stream* streams;
    const char* workingDirectory;
    bool orRoot;
    Spawner::Session session;
};

[[noreturn]] void runChild(const ForkPlan& plan, int reportDescriptor) {
    // A freshly forked process leads no process group, which setsid requires.
    if (plan.session != Spawner::Session::inherited && ::setsid() < 0) reportAndExit(reportDescriptor, errno);
    if (plan.session == Spawner::Session::detached) {
        // The grandchild is not a session leader, so it never acquires a controlling terminal, and its
        // parent exits at once, so it is never left as the caller's child.
        const pid_t grandchild = ::fork();
        // From here on the grandchild carries on, and it reports failures through the pipe it
        // inherited.
        if (grandchild < 0) reportAndExit(reportDescriptor, errno);
        if (grandchild > 0) ::_exit(0);
    }
    resetSignals();

    // Keep the report pipe clear of 0-2 before those are replaced.
    const int report = ::fcntl(reportDescriptor, F_DUPFD_CLOEXEC, 3);
    // The duplicate is numbered 3 or higher, so placing the three streams cannot overwrite it.
    if (report < 0) reportAndExit(reportDescriptor, errno);
    for (int target = 0; target < 3; ++target) {
        if (const int code = placeStream(plan.streams[target], target); code != 0)
            reportAndExit(report, code);
    }
    // Closes everything above 2 on both sides of the report pipe: with the pipe at 7, first 3 to
    // 6, then 8 and up. At 3 the lower range would be empty, so it is skipped.
    if (report > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0u, 0u);

    // Without the fallback, the errno of the first chdir is reported; with it, only a failure to
    // enter the root counts.
    if (plan.workingDirectory != nullptr && ::chdir(plan.workingDirectory) < 0) {
        if (!plan.orRoot || ::chdir("/") < 0) reportAndExit(report, errno);
    }
    ::execve(plan.program, plan.argv, plan.envp);
    reportAndExit(report, errno);
}

// Failures leave the child at the caller's priority, which costs only responsiveness.
void lowerPriority(pid_t pid, bool ownSession) {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), Spawner::backgroundNice);
    // Where Linux groups processes by session for scheduling, a nice value counts only within its
    // group, so a session of its own needs the group lowered too. A child in the caller's session
    // is left out, as the change would reach the caller's group.
    if (!ownSession) return;
    const std::string path = "/proc/" + std::to_string(pid) + "/autogroup";
    const int file = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    // The file is absent on kernels without autogrouping.
    if (file < 0) return;
    const std::string nice = std::to_string(Spawner::backgroundNice);
    [[maybe_unused]] const auto written = ::write(file, nice.data(), nice.size());
    ::close(file);
}

}  // namespace

// Streams the caller does not set go to the null device instead of being shared with the parent.
Spawner::Spawner(std::string executable, std::vector<std::string> arguments)
    : executable_(std::move(executable)),
      arguments_(std::move(arguments)),
      streams_{Stream::nullDevice(O_RDONLY), Stream::nullDevice(O_WRONLY), Stream::nullDevice(O_WRONLY)} {}

// The index into streams_ is the descriptor number in the child, which both spawn paths rely on.
Spawner& Spawner::standardInput(Stream stream) {
    streams_[0] = stream;
    return *this;
}

Spawner& Spawner::standardOutput(Stream stream) {
    streams_[1] = stream;
    return *this;
}

Spawner& Spawner::standardError(Stream stream) {
    streams_[2] = stream;
    return *this;
}

// Replaces the whole environment rather than adding to the parent's.
Spawner& Spawner::environment(std::vector<std::string> entries) {
    environment_ = std::move(entries);
    return *this;
}

// Asking for the root as a fallback also moves the spawn onto the fork path.
Spawner& Spawner::workingDirectory(std::string directory, bool orRoot) {
    workingDirectory_ = std::move(directory);
    workingDirectoryOrRoot_ = orRoot;
    return *this;
}

Spawner& Spawner::session(Session session) {
    session_ = session;
    return *this;
}

Spawner& Spawner::background() {
    background_ = true;
    return *this;
}

// Returns the pid of a child that the caller has to wait for, or 0 for a detached one, which is
// not the caller's child.
pid_t Spawner::spawn() const {
    const pid_t pid = session_ == Session::detached || (workingDirectory_ && workingDirectoryOrRoot_)
                          ? spawnForked()
                          : spawnDirect();
    // The check on pid matters: setpriority takes 0 to mean the calling process, so a detached
    // spawn would lower the parent itself.
    if (background_ && pid > 0) lowerPriority(pid, session_ == Session::leader);
    return pid;
}

pid_t Spawner::spawnDirect() const {
    SpawnSettings settings;
    // The first failing step leaves its code here, and the steps after it are skipped up to the
    // next check.
    int code = 0;
    for (int target = 0; target < 3 && code == 0; ++target) {
        const Stream& stream = streams_[static_cast<std::size_t>(target)];
        code = stream.descriptor >= 0
                   ? posix_spawn_file_actions_adddup2(&settings.actions, stream.descriptor, target)
                   : posix_spawn_file_actions_addopen(&settings.actions, target, "/dev/null",
                                                      stream.nullFlags, 0);
    }
    // File actions run in the child in the order they were added, and exec follows them, so a
    // relative executable path is resolved against this directory.
    if (code == 0 && workingDirectory_) {
        code = posix_spawn_file_actions_addchdir_np(&settings.actions, workingDirectory_->c_str());
    }
    // After the redirections, so the child keeps exactly 0, 1 and 2.
    if (code == 0) code = posix_spawn_file_actions_addclosefrom_np(&settings.actions, 3);
    if (code != 0) fail(code, "posix_spawn");

    // Every signal back to its default and none blocked, the same state that resetSignals sets up
    // on the fork path.
    sigset_t defaults;
    sigfillset(&defaults);
    sigset_t mask;
    sigemptyset(&mask);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (session_ == Session::leader) flags |= POSIX_SPAWN_SETSID;
    code = posix_spawnattr_setflags(&settings.attributes, flags);
    if (code == 0) code = posix_spawnattr_setsigdefault(&settings.attributes, &defaults);
    if (code == 0) code = posix_spawnattr_setsigmask(&settings.attributes, &mask);
    if (code != 0) fail(code, "posix_spawn");

    const ChildImage image(executable_, arguments_, environment_);
    pid_t pid = 0;
    // A failed file action or exec in the child comes back as the return value here, so this path
    // needs no report pipe.
    code = ::posix_spawn(&pid, executable_.c_str(), &settings.actions, &settings.attributes,
                         image.argv.data(), image.environmentPointers());
    if (code != 0) fail(code, "posix_spawn");
    return pid;
}

pid_t Spawner::spawnForked() const {
    // Built before the fork, because another thread may hold the allocator's lock at that moment
    // and the child would wait for it forever.
    const ChildImage image(executable_, arguments_, environment_);
    const ForkPlan plan{executable_.c_str(),
                        image.argv.data(),
                        image.environmentPointers(),
                        streams_.data(),
                        workingDirectory_ ? workingDirectory_->c_str() : nullptr,
                        workingDirectoryOrRoot_,
                        session_};
    Pipe report = Pipe::create();
    const pid_t child = ::fork();
    if (child == 0) runChild(plan, report.writeEnd.get());
    // Saved first, since closing the write end may change errno.
    const int forkError = errno;
    // The parent must give up its copy: as long as a write end is open, the read below would not
    // see the end of the pipe after a successful exec.
    report.writeEnd.reset();
    if (child < 0) fail(forkError, "fork");

    // The pipe closes without data when exec succeeded; otherwise it carries the failed step's errno.
    int code = 0;
    ssize_t count;
    // Blocks until the program has started or a step has failed; an interrupting signal restarts
    // the read.
    while ((count = ::read(report.readEnd.get(), &code, sizeof code)) < 0 && errno == EINTR) {
    }
    const bool failed = count == static_cast<ssize_t>(sizeof code);
    // A detached child's parent exits at once; a direct child that failed has exited with 127.
    if (session_ == Session::detached || failed) {
        // Reaps the process so that it does not remain as a zombie.
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (failed) fail(code, "exec");
    // The pid from fork belongs to the intermediate process, already reaped, so a detached spawn
    // must not hand it out.
    return session_ == Session::detached ? 0 : child;
}

}  // namespace tarnwell
