/*
 * Starts a program with redirected standard streams, talks to it over pipes and sees to it that it
 * is reaped. The constructor builds the environment and argument arrays, then starts the child
 * through `spawn`, or through `startGroupLeader` when it is to lead its own process group; both
 * report failure as a negative error number, which becomes an exception. From then on `pid_` is
 * the shared state: it is positive while the child has not been reaped, and `wait` and
 * `waitStatus` set it to -1 once they collect the exit, so a status can be fetched once.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

extern char** environ;

namespace tarnwell::testing {

namespace {

// Merges in three steps whose order matters: inherited variables, then removals, then the given
// ones, so a name that is both removed and given ends up with the given value.
std::vector<std::string> environmentFor(const std::map<std::string, std::string>& environment,
                                        const ChildProcess::Options& options) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string line(*entry);
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = line.substr(0, equals);
        // Matches names such as ASAN_OPTIONS and UBSAN_OPTIONS, so an instrumented child keeps its
        // settings even in an otherwise bare environment.
        const bool sanitizer = name.ends_with("SAN_OPTIONS");
        if (options.onlyGivenEnvironment && !sanitizer) continue;
        merged.emplace(name, line.substr(equals + 1));
    }
    for (const auto& name : options.removed) merged.erase(name);
    for (const auto& [name, value] : environment) merged[name] = value;
    std::vector<std::string> lines;
    for (const auto& [name, value] : merged) lines.push_back(name + "=" + value);
    return lines;
}

// Owns both ends of a pipe and closes whichever were not taken, also when an exception leaves the
// constructor that uses it. Both ends are close-on-exec, so a child keeps just the copies that
// `dup2` makes, which do not carry that flag.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int descriptors[2];
        if (::pipe2(descriptors, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
        read = descriptors[0];
        write = descriptors[1];
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
    int takeRead() { return std::exchange(read, -1); }
    int takeWrite() { return std::exchange(write, -1); }
};

// In the forked child, where only async-signal-safe calls are allowed: `childEnd` becomes `target`, or
// /dev/null, or stays as inherited.
bool connect(ChildProcess::Stream stream, int childEnd, int target, int nullFlags) {
    if (stream == ChildProcess::Stream::inherit) return true;
    if (stream == ChildProcess::Stream::pipe) return ::dup2(childEnd, target) == target;
    const int null = ::open("/dev/null", nullFlags);
    return null >= 0 && ::dup2(null, target) == target;
}

void addStream(posix_spawn_file_actions_t& actions, ChildProcess::Stream stream, int childEnd, int target,
               int nullFlags) {
    if (stream == ChildProcess::Stream::pipe) posix_spawn_file_actions_adddup2(&actions, childEnd, target);
    if (stream == ChildProcess::Stream::null) posix_spawn_file_actions_addopen(&actions, target, "/dev/null", nullFlags, 0);
}

// The pid, or minus the error number.
pid_t spawn(std::vector<char*>& argv, std::vector<char*>& envp, const ChildProcess::Options& options, int input,
            int output, int error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    addStream(actions, options.input, input, STDIN_FILENO, O_RDONLY);
    addStream(actions, options.output, output, STDOUT_FILENO, O_WRONLY);
    addStream(actions, options.error, error, STDERR_FILENO, O_WRONLY);
    // Comes after the stream actions, because the pipe ends they copy from are normally numbered 3
    // or higher and would otherwise be closed too early.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // These return the error number instead of setting errno; ENOENT, which is 2 on Linux, reaches
    // the constructor as -2.
    const int failed = options.searchPath
                           ? ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data())
                           : ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return failed != 0 ? -failed : pid;
}

// Forked by hand, because only the child itself can ask to die with its parent.
pid_t startGroupLeader(std::vector<char*>& argv, std::vector<char*>& envp, const ChildProcess::Options& options,
                       int input, int output, int error) {
    // Carries the child's errno to the parent. A successful exec closes the write end through its
    // close-on-exec flag, so the parent reads end of file; a failed one sends the number first.
    Pipe failure;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return -errno;
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before the prctl call, no death signal would ever arrive; a changed
        // parent pid reveals that case.
        if (::getppid() != parent) ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
        if (connect(options.input, input, STDIN_FILENO, O_RDONLY) &&
            connect(options.output, output, STDOUT_FILENO, O_WRONLY) &&
            connect(options.error, error, STDERR_FILENO, O_WRONLY)) {
            ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
            if (options.searchPath) {
                ::execvpe(argv[0], argv.data(), envp.data());
            } else {
                ::execve(argv[0], argv.data(), envp.data());
            }
        }
        const int failed = errno;
        [[maybe_unused]] auto written = ::write(failure.write, &failed, sizeof failed);
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    // Without this the parent's own write end would keep the pipe open, and the read below would
    // wait forever after a successful exec.
    failure.closeWrite();
    int failed = 0;
    ssize_t got;
    do {
        got = ::read(failure.read, &failed, sizeof failed);
    } while (got < 0 && errno == EINTR);
    // A full int means that the start failed, so the child is reaped here and leaves no zombie.
    if (got != sizeof failed) return pid;
    ::waitpid(pid, nullptr, 0);
    return -failed;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> arguments, const std::map<std::string, std::string>& environment,
                           Options options)
    : options_(std::move(options)) {
    if (arguments.empty()) throw std::invalid_argument("no program to start");
    std::vector<std::string> environmentLines = environmentFor(environment, options_);
    std::vector<char*> envp;
    for (auto& line : environmentLines) envp.push_back(line.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // All three pipes exist whatever the options say; ends not taken below close when the
    // constructor leaves. That includes this process's copies of the output write ends, which
    // would otherwise keep its reads from ever reaching the end.
    Pipe in, out, err;
    if (options_.ownProcessGroup) {
        pid_ = startGroupLeader(argv, envp, options_, in.read, out.write, err.write);
    } else {
        pid_ = spawn(argv, envp, options_, in.read, out.write, err.write);
    }
    if (pid_ < 0) {
        throw std::system_error(static_cast<int>(-pid_), std::generic_category(), "cannot start " + arguments.front());
    }
    if (options_.input == Stream::pipe) input_ = in.takeWrite();
    if (options_.output == Stream::pipe) output_ = out.takeRead();
    if (options_.error == Stream::pipe) error_ = err.takeRead();
}

ChildProcess::~ChildProcess() {
    closeInput();
    if (pid_ > 0 && !waitStatus(options_.exitGrace)) {
        const pid_t target = options_.ownProcessGroup ? -pid_ : pid_;
        ::kill(target, options_.endSignal);
        if (options_.endSignal != SIGKILL && !waitStatus(std::chrono::seconds(2))) ::kill(target, SIGKILL);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
    if (error_ >= 0) ::close(error_);
}

// Loops because a pipe may take just part of the bytes. After `closeInput` the descriptor is -1,
// so a non-empty write throws.
void ChildProcess::write(const std::string& bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const ssize_t count = ::write(input_, bytes.data() + offset, bytes.size() - offset);
        if (count <= 0) throw std::runtime_error("write to the child failed");
        offset += static_cast<std::size_t>(count);
    }
}

void ChildProcess::closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

// Lines already buffered are returned before the clock or the pipe is consulted, even with a zero
// timeout. If the buffer holds `a`, a line feed and `b`, it returns `a` and keeps `b`; text
// without a line feed stays buffered for a later call or for `readRestOfOutput`.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto position = outputBuffer_.find('\n');
        if (position != std::string::npos) {
            std::string line = outputBuffer_.substr(0, position);
            outputBuffer_.erase(0, position + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd descriptor{output_, POLLIN, 0};
        const int ready = ::poll(&descriptor, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char chunk[65536];
        const ssize_t count = ::read(output_, chunk, sizeof chunk);
        if (count <= 0) return std::nullopt;
        outputBuffer_.append(chunk, static_cast<std::size_t>(count));
    }
}

std::string ChildProcess::readRestOfOutput() {
    std::string rest = std::move(outputBuffer_);
    outputBuffer_.clear();
    char chunk[65536];
    ssize_t count = 0;
    while ((count = ::read(output_, chunk, sizeof chunk)) > 0) rest.append(chunk, static_cast<std::size_t>(count));
    return rest;
}

std::string ChildProcess::readError() {
    std::string text;
    char chunk[65536];
    ssize_t count = 0;
    while ((count = ::read(error_, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(count));
    return text;
}

// Exit code 3 gives 3; death by SIGTERM, signal 15, gives 143. With no child left to reap it
// returns -1.
int ChildProcess::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

// Nothing is also returned once the status has been collected, which is why `isRunning` checks
// `pid_` first.
std::optional<int> ChildProcess::waitStatus(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    if (timeout.count() > 0) {
        // A pidfd turns readable when the process ends, so poll can wait with a timeout, which
        // waitpid lacks. If it cannot be opened, the state is checked at once.
        const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (descriptor >= 0) {
            pollfd exited{descriptor, POLLIN, 0};
            ::poll(&exited, 1, static_cast<int>(timeout.count()));
            ::close(descriptor);
        }
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    pid_ = -1;
    return status;
}

}  // namespace tarnwell::testing
