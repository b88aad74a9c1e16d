#include "TarnwellCore/Forge/ProcessCommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "TarnwellCore/Forge/CommandRunnerError.h"
#include "TarnwellCore/Support/Error.h"

extern char** environ;

namespace tarnwell {
namespace {

using Clock = std::chrono::steady_clock;

// Debian 12's <sys/pidfd.h> declares these without C linkage, so C++ cannot link against it; the system
// calls are used directly.
int openPidfd(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}
void sendSignal(int pidfd, int signalNumber) {
    syscall(SYS_pidfd_send_signal, pidfd, signalNumber, nullptr, 0);
}

// Homebrew on Linux and hand-installed tools; a desktop session's PATH often lacks both.
constexpr std::string_view toolPathPrefix = "/home/linuxbrew/.linuxbrew/bin:/usr/local/bin";
constexpr std::size_t chunkSize = 65536;

class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // A failed close leaves nothing to recover: the descriptor is gone either way.
    void reset() noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
};

// Writing standard input to a child that has gone must fail with EPIPE, not kill the app. A handler that
// the program installed on purpose is left alone.
void ignoreSIGPIPE() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            signal(SIGPIPE, SIG_IGN);
        }
    });
}

Pipe makePipe(const std::filesystem::path& executable) {
    int fds[2];
    // Close-on-exec keeps these ends out of children that other threads start at the same moment.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw CommandRunnerError::launchFailed(executable, errno);
    }
    return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

void setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

std::vector<char*> nullTerminated(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

class SpawnSettings {
  public:
    SpawnSettings() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// Owns a started child until it has been reaped. If the run leaves early through an exception, the child
// is killed and reaped here, so no zombie and no stray tool outlive the call.
class Child {
  public:
    Child(pid_t pid, FileDescriptor pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (reaped_) {
            return;
        }
        if (pidfd_) {
            sendSignal(pidfd_.get(), SIGKILL);
            siginfo_t info{};
            while (waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) != 0 && errno == EINTR) {
            }
        } else {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }

    int pidfd() const noexcept { return pidfd_.get(); }
    bool reaped() const noexcept { return reaped_; }
    const siginfo_t& exitInfo() const noexcept { return info_; }

    void signal(int signalNumber) { sendSignal(pidfd_.get(), signalNumber); }

    // Collects the exit status when the child has ended; returns whether it has.
    bool tryReap() {
        siginfo_t info{};
        if (waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG) != 0) {
            // ECHILD means someone else reaped it; there is no status left to report.
            if (errno == ECHILD) {
                reaped_ = true;
                info_ = {};
                info_.si_code = CLD_EXITED;
                info_.si_status = 255;
            }
            return reaped_;
        }
        if (info.si_pid == 0) {
            return false;
        }
        info_ = info;
        reaped_ = true;
        return true;
    }

  private:
    pid_t pid_;
    FileDescriptor pidfd_;
    siginfo_t info_{};
    bool reaped_ = false;
};

int pollTimeout(Clock::time_point now, std::initializer_list<std::optional<Clock::time_point>> deadlines) {
    std::optional<Clock::time_point> earliest;
    for (const auto& deadline : deadlines) {
        if (deadline && (!earliest || *deadline < *earliest)) {
            earliest = deadline;
        }
    }
    if (!earliest) {
        return -1;
    }
    if (*earliest <= now) {
        return 0;
    }
    // Round up so the loop does not wake a moment early and spin until the deadline.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*earliest - now);
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(remaining.count(), 60'000));
}

enum class StopReason { none, cancelled, timedOut };

}  // namespace

ProcessCommandRunner::ProcessCommandRunner(std::chrono::milliseconds pipeGracePeriod,
                                           std::chrono::milliseconds killGracePeriod,
                                           std::optional<std::chrono::milliseconds> timeout)
    : pipeGracePeriod_(pipeGracePeriod), killGracePeriod_(killGracePeriod), timeout_(timeout) {}

std::vector<std::string> ProcessCommandRunner::childEnvironment(
    const std::vector<std::string>& parentEnvironment) {
    std::vector<std::string> environment;
    environment.reserve(parentEnvironment.size() + 1);
    bool pathSet = false;
    for (const auto& entry : parentEnvironment) {
        if (!entry.starts_with("PATH=")) {
            environment.push_back(entry);
            continue;
        }
        if (pathSet) {
            continue;  // a second PATH entry would leave it unclear which one the child reads
        }
        const std::string_view oldPath = std::string_view(entry).substr(5);
        std::string path = "PATH=";
        path += toolPathPrefix;
        if (!oldPath.empty()) {
            path += ':';
            path += oldPath;
        }
        environment.push_back(std::move(path));
        pathSet = true;
    }
    if (!pathSet) {
        environment.push_back("PATH=" + std::string(toolPathPrefix));
    }
    return environment;
}

CommandResult ProcessCommandRunner::run(const std::filesystem::path& executable,
                                        const std::vector<std::string>& arguments,
                                        const std::optional<std::string>& standardInput,
                                        std::stop_token stopToken) {
    if (stopToken.stop_requested()) {
        throw Cancelled{};
    }
    ignoreSIGPIPE();

    // A stop request from another thread wakes the poll below through this descriptor.
    FileDescriptor wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        throw CommandRunnerError::launchFailed(executable, errno);
    }
    const int wakeFD = wake.get();
    std::stop_callback onStop(stopToken, [wakeFD] { eventfd_write(wakeFD, 1); });

    std::optional<Pipe> inputPipe;
    if (standardInput) {
        inputPipe = makePipe(executable);
    }
    Pipe outputPipe = makePipe(executable);
    Pipe errorPipe = makePipe(executable);

    SpawnSettings settings;
    if (inputPipe) {
        posix_spawn_file_actions_adddup2(&settings.actions, inputPipe->readEnd.get(), STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&settings.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&settings.actions, outputPipe.writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&settings.actions, errorPipe.writeEnd.get(), STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&settings.actions, 3);

    // The app ignores SIGPIPE and its threads may block signals; a tool must start with the defaults.
    sigset_t allSignals;
    sigfillset(&allSignals);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    posix_spawnattr_setsigdefault(&settings.attributes, &allSignals);
    posix_spawnattr_setsigmask(&settings.attributes, &noSignals);
    posix_spawnattr_setflags(&settings.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argvStrings;
    argvStrings.reserve(arguments.size() + 1);
    argvStrings.push_back(executable.string());
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = nullTerminated(argvStrings);
    std::vector<std::string> environmentStrings = childEnvironment(currentEnvironment());
    std::vector<char*> envp = nullTerminated(environmentStrings);

    pid_t pid = 0;
    const int spawnError = posix_spawn(&pid, executable.c_str(), &settings.actions, &settings.attributes,
                                       argv.data(), envp.data());
    if (spawnError != 0) {
        throw CommandRunnerError::launchFailed(executable, spawnError);
    }
    // The child is not reaped before waitid below, so its pid cannot be reused before the pidfd exists.
    FileDescriptor pidfd(openPidfd(pid));
    const int pidfdError = errno;
    Child child(pid, std::move(pidfd));
    if (child.pidfd() < 0) {
        throw CommandRunnerError::launchFailed(executable, pidfdError);
    }

    // The child holds its own copies now; the parent keeps only its ends, so end of file arrives when the
    // child (and everything it started) has closed them.
    if (inputPipe) {
        inputPipe->readEnd.reset();
    }
    outputPipe.writeEnd.reset();
    errorPipe.writeEnd.reset();

    FileDescriptor input;
    std::string_view inputData;
    std::size_t inputOffset = 0;
    if (inputPipe && !standardInput->empty()) {
        input = std::move(inputPipe->writeEnd);
        setNonBlocking(input.get());
        inputData = *standardInput;
    }
    inputPipe.reset();  // an empty input is closed at once, so the child reads end of file
    std::array<FileDescriptor, 2> outputs{std::move(outputPipe.readEnd), std::move(errorPipe.readEnd)};
    std::array<std::string, 2> collected;
    for (auto& output : outputs) {
        setNonBlocking(output.get());
    }

    const auto started = Clock::now();
    const std::optional<Clock::time_point> timeoutDeadline =
        timeout_ ? std::optional(started + *timeout_) : std::nullopt;
    std::optional<Clock::time_point> killDeadline;
    std::optional<Clock::time_point> pipeDeadline;
    StopReason stopReason = StopReason::none;
    std::string buffer(chunkSize, '\0');

    while (true) {
        const bool outputsOpen = outputs[0] || outputs[1];
        if (child.reaped() && (!outputsOpen || stopReason != StopReason::none)) {
            break;
        }
        auto now = Clock::now();
        if (pipeDeadline && now >= *pipeDeadline) {
            break;
        }
        if (!child.reaped() && stopReason == StopReason::none) {
            if (stopToken.stop_requested()) {
                stopReason = StopReason::cancelled;
            } else if (timeoutDeadline && now >= *timeoutDeadline) {
                stopReason = StopReason::timedOut;
            }
            if (stopReason != StopReason::none) {
                child.signal(SIGTERM);
                killDeadline = now + killGracePeriod_;
            }
        }
        if (!child.reaped() && killDeadline && now >= *killDeadline) {
            child.signal(SIGKILL);
            killDeadline.reset();
        }

        std::array<pollfd, 5> fds{};
        std::size_t count = 0;
        int pidIndex = -1, inputIndex = -1;
        std::array<int, 2> outputIndex{-1, -1};
        // The wake descriptor only ends the poll; the stop token itself is read at the top of the loop.
        if (!child.reaped() && stopReason == StopReason::none) {
            fds[count++] = {wakeFD, POLLIN, 0};
        }
        if (!child.reaped()) {
            pidIndex = static_cast<int>(count);
            fds[count++] = {child.pidfd(), POLLIN, 0};
        }
        if (input) {
            inputIndex = static_cast<int>(count);
            fds[count++] = {input.get(), POLLOUT, 0};
        }
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            if (outputs[i]) {
                outputIndex[i] = static_cast<int>(count);
                fds[count++] = {outputs[i].get(), POLLIN, 0};
            }
        }

        const int timeoutMS = pollTimeout(
            now,
            {stopReason == StopReason::none ? timeoutDeadline : std::nullopt, killDeadline, pipeDeadline});
        const int ready = poll(fds.data(), count, timeoutMS);
        if (ready < 0 && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(),
                                    "poll");  // the child is killed and reaped
        }
        if (ready <= 0) {
            continue;
        }
        now = Clock::now();

        if (pidIndex >= 0 && fds[pidIndex].revents != 0 && child.tryReap()) {
            pipeDeadline = now + pipeGracePeriod_;
        }
        if (inputIndex >= 0 && fds[inputIndex].revents != 0) {
            if ((fds[inputIndex].revents & POLLOUT) == 0) {
                input.reset();  // the child closed its end
            } else {
                const std::size_t length = std::min(inputData.size() - inputOffset, chunkSize);
                const ssize_t written = write(input.get(), inputData.data() + inputOffset, length);
                if (written >= 0) {
                    inputOffset += static_cast<std::size_t>(written);
                    if (inputOffset == inputData.size()) {
                        input.reset();
                    }
                } else if (errno != EAGAIN && errno != EINTR) {
                    input.reset();  // EPIPE: the child stopped reading, which is its own business
                }
            }
        }
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            if (outputIndex[i] < 0 || fds[outputIndex[i]].revents == 0) {
                continue;
            }
            const ssize_t got = read(outputs[i].get(), buffer.data(), buffer.size());
            if (got > 0) {
                collected[i].append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                outputs[i].reset();
            }
        }
    }

    // Output a background descendant still holds is cut off here; closing our ends lets its writes fail.
    input.reset();
    for (auto& output : outputs) {
        output.reset();
    }

    if (stopReason == StopReason::cancelled) {
        throw Cancelled{};
    }
    if (stopReason == StopReason::timedOut) {
        throw CommandRunnerError::timedOut(executable, *timeout_);
    }

    const siginfo_t& info = child.exitInfo();
    CommandResult result;
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
        result.exitCode = 128 + info.si_status;
        result.terminationSignal = info.si_status;
    } else {
        result.exitCode = info.si_status;
    }
    result.stdout = std::move(collected[0]);
    result.stderr = std::move(collected[1]);
    return result;
}

}  // namespace tarnwell
