#include "TarnwellCore/Forge/ProcessCommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "TarnwellCore/Forge/CommandRunnerError.h"
#include "TarnwellCore/Support/Error.h"
#include "TarnwellCore/Support/FileDescriptor.h"
#include "TarnwellCore/Support/Pipe.h"
#include "TarnwellCore/Support/Spawner.h"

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
    try {
        return Pipe::create();
    } catch (const std::system_error& error) {
        throw CommandRunnerError::launchFailed(executable, error.code().value());
    }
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

// Owns a started child, the leader of its own process group, until it has been reaped. Its exit is seen
// without reaping it, so the group's id stays reserved and the group can still be signalled while output
// is read; it is reaped when the run is done. If the run leaves early through an exception, the group is
// killed and the child reaped here, so no zombie and no stray tool outlive the call.
class Child {
  public:
    Child(pid_t pid, FileDescriptor pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (reaped_) {
            return;
        }
        signalGroup(SIGKILL);
        reap();
    }

    int pidfd() const noexcept { return pidfd_.get(); }
    bool exited() const noexcept { return exited_; }
    const siginfo_t& exitInfo() const noexcept { return info_; }

    // The child and whatever it started in its group. While the child is not reaped its id cannot name
    // another group.
    void signalGroup(int signalNumber) {
        if (reaped_) {
            return;
        }
        kill(-pid_, signalNumber);
        if (pidfd_) {
            sendSignal(pidfd_.get(), signalNumber);
        }
    }

    // Notes the exit status once the child has ended, leaving it unreaped; returns whether it has ended.
    bool checkExited() {
        if (exited_) {
            return true;
        }
        siginfo_t info{};
        if (waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            // ECHILD means someone else reaped it; there is no status left to report.
            if (errno == ECHILD) {
                exited_ = reaped_ = true;
                info_ = {};
                info_.si_code = CLD_EXITED;
                info_.si_status = 255;
            }
            return exited_;
        }
        if (info.si_pid == 0) {
            return false;
        }
        info_ = info;
        exited_ = true;
        return true;
    }

    void reap() {
        if (reaped_) {
            return;
        }
        if (pidfd_) {
            siginfo_t info{};
            while (waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) != 0 && errno == EINTR) {
            }
        } else {
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        reaped_ = true;
    }

  private:
    pid_t pid_;
    FileDescriptor pidfd_;
    siginfo_t info_{};
    bool exited_ = false;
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

enum class StopReason { none, cancelled, timedOut, outputTooLarge };

// The parent's side of a started child: the child itself and the ends of its pipes.
struct StartedChild {
    std::unique_ptr<Child> child;
    FileDescriptor input;
    std::array<FileDescriptor, 2> outputs;
};

StartedChild startChild(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                        const std::optional<std::string>& standardInput) {
    std::optional<Pipe> inputPipe;
    if (standardInput) {
        inputPipe = makePipe(executable);
    }
    Pipe outputPipe = makePipe(executable);
    Pipe errorPipe = makePipe(executable);

    Spawner spawner(executable.string(), arguments);
    if (inputPipe) {
        spawner.standardInput(Spawner::Stream::of(inputPipe->readEnd.get()));
    }
    spawner.standardOutput(Spawner::Stream::of(outputPipe.writeEnd.get()))
        .standardError(Spawner::Stream::of(errorPipe.writeEnd.get()))
        .environment(ProcessCommandRunner::childEnvironment(currentEnvironment()))
        .session(Spawner::Session::leader)
        // Many sources refresh at once: their tools take the processor time the app's window leaves.
        .background();
    pid_t pid = 0;
    try {
        pid = spawner.spawn();
    } catch (const std::system_error& error) {
        throw CommandRunnerError::launchFailed(executable, error.code().value());
    }
    // The child is not reaped before waitid, so its pid cannot be reused before the pidfd exists.
    FileDescriptor pidfd(openPidfd(pid));
    const int pidfdError = errno;
    StartedChild started{std::make_unique<Child>(pid, std::move(pidfd)), {}, {}};
    if (started.child->pidfd() < 0) {
        throw CommandRunnerError::launchFailed(executable, pidfdError);
    }

    // The parent keeps only its ends, so end of file arrives when the child (and everything it started)
    // has closed theirs. An empty input is closed at once, so the child reads end of file.
    if (inputPipe && !standardInput->empty()) {
        started.input = std::move(inputPipe->writeEnd);
        setNonBlocking(started.input.get());
    }
    started.outputs = {std::move(outputPipe.readEnd), std::move(errorPipe.readEnd)};
    for (auto& output : started.outputs) {
        setNonBlocking(output.get());
    }
    return started;
}

// Feeds standard input, collects both outputs and watches the child until it has been reaped and its
// pipes are done, the stop has ended it, or the grace period for its descendants has run out.
class RunLoop {
  public:
    RunLoop(StartedChild& started, std::string_view inputData, int wakeFD, std::stop_token stopToken,
            Clock::time_point timeLimitDeadline, std::chrono::milliseconds killGracePeriod,
            std::chrono::milliseconds pipeGracePeriod)
        : child_(*started.child),
          input_(started.input),
          outputs_(started.outputs),
          inputData_(inputData),
          wakeFD_(wakeFD),
          stopToken_(std::move(stopToken)),
          killGracePeriod_(killGracePeriod),
          pipeGracePeriod_(pipeGracePeriod),
          timeoutDeadline_(timeLimitDeadline),
          buffer_(chunkSize, '\0') {}

    StopReason run() {
        while (!finished()) {
            const auto now = Clock::now();
            if (pipeDeadline_ && now >= *pipeDeadline_) {
                break;
            }
            applyStop(now);
            pollOnce(now);
        }
        // Output a background descendant still holds is cut off here; closing our ends lets its writes
        // fail. A stopped run leaves nothing of its group behind.
        input_.reset();
        for (auto& output : outputs_) {
            output.reset();
        }
        if (stopReason_ != StopReason::none) {
            child_.signalGroup(SIGKILL);
        }
        child_.reap();
        return stopReason_;
    }

    std::array<std::string, 2>& collected() { return collected_; }
    bool standardErrorCut() const noexcept { return standardErrorCut_; }

  private:
    bool finished() const {
        const bool outputsOpen = outputs_[0] || outputs_[1];
        return child_.exited() && (!outputsOpen || stopReason_ != StopReason::none);
    }

    void stop(StopReason reason, Clock::time_point now) {
        stopReason_ = reason;
        child_.signalGroup(SIGTERM);
        killDeadline_ = now + killGracePeriod_;
    }

    void applyStop(Clock::time_point now) {
        if (!child_.exited() && stopReason_ == StopReason::none) {
            if (stopToken_.stop_requested()) {
                stop(StopReason::cancelled, now);
            } else if (now >= timeoutDeadline_) {
                stop(StopReason::timedOut, now);
            }
        }
        if (!child_.exited() && killDeadline_ && now >= *killDeadline_) {
            child_.signalGroup(SIGKILL);
            killDeadline_.reset();
        }
    }

    void pollOnce(Clock::time_point now) {
        std::array<pollfd, 5> fds{};
        std::size_t count = 0;
        int pidIndex = -1, inputIndex = -1;
        std::array<int, 2> outputIndex{-1, -1};
        // The wake descriptor only ends the poll; the stop token itself is read at the top of the loop.
        if (!child_.exited() && stopReason_ == StopReason::none) {
            fds[count++] = {wakeFD_, POLLIN, 0};
        }
        if (!child_.exited()) {
            pidIndex = static_cast<int>(count);
            fds[count++] = {child_.pidfd(), POLLIN, 0};
        }
        if (input_) {
            inputIndex = static_cast<int>(count);
            fds[count++] = {input_.get(), POLLOUT, 0};
        }
        for (std::size_t i = 0; i < outputs_.size(); ++i) {
            if (outputs_[i]) {
                outputIndex[i] = static_cast<int>(count);
                fds[count++] = {outputs_[i].get(), POLLIN, 0};
            }
        }

        const int timeoutMS = pollTimeout(
            now, {stopReason_ == StopReason::none ? std::optional(timeoutDeadline_) : std::nullopt,
                  killDeadline_, pipeDeadline_});
        const int ready = poll(fds.data(), count, timeoutMS);
        if (ready < 0 && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(),
                                    "poll");  // the child is killed and reaped
        }
        if (ready <= 0) {
            return;
        }

        if (pidIndex >= 0 && fds[pidIndex].revents != 0 && child_.checkExited()) {
            pipeDeadline_ = Clock::now() + pipeGracePeriod_;
        }
        if (inputIndex >= 0 && fds[inputIndex].revents != 0) {
            writeInput(fds[inputIndex].revents);
        }
        for (std::size_t i = 0; i < outputs_.size(); ++i) {
            if (outputIndex[i] >= 0 && fds[outputIndex[i]].revents != 0) {
                readOutput(i);
            }
        }
    }

    void writeInput(short revents) {
        if ((revents & POLLOUT) == 0) {
            input_.reset();  // the child closed its end
            return;
        }
        const std::size_t length = std::min(inputData_.size() - inputOffset_, chunkSize);
        const ssize_t written = write(input_.get(), inputData_.data() + inputOffset_, length);
        if (written >= 0) {
            inputOffset_ += static_cast<std::size_t>(written);
            if (inputOffset_ == inputData_.size()) {
                input_.reset();
            }
        } else if (errno != EAGAIN && errno != EINTR) {
            input_.reset();  // EPIPE: the child stopped reading, which is its own business
        }
    }

    void readOutput(std::size_t index) {
        const ssize_t got = read(outputs_[index].get(), buffer_.data(), buffer_.size());
        if (got > 0) {
            const std::string_view chunk(buffer_.data(), static_cast<std::size_t>(got));
            if (index == 0) {
                keepOutput(chunk);
            } else {
                keepErrorTail(chunk);
            }
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            outputs_[index].reset();
        }
    }

    // Past the limit the answer cannot be used: reading stops and the child is stopped.
    void keepOutput(std::string_view chunk) {
        auto& output = collected_[0];
        if (output.size() + chunk.size() > ProcessCommandRunner::standardOutputLimit) {
            output.clear();
            output.shrink_to_fit();
            outputs_[0].reset();
            if (stopReason_ == StopReason::none) {
                stop(StopReason::outputTooLarge, Clock::now());
            }
            return;
        }
        output.append(chunk);
    }

    // Keeps at most twice the tail while reading, so the bytes moved when cutting are paid for by the bytes
    // read since the last cut.
    void keepErrorTail(std::string_view chunk) {
        auto& error = collected_[1];
        constexpr std::size_t tail = ProcessCommandRunner::standardErrorTail;
        if (chunk.size() >= tail) {
            error.assign(chunk.substr(chunk.size() - tail));
            standardErrorCut_ = true;
            return;
        }
        error.append(chunk);
        if (error.size() > 2 * tail) {
            error.erase(0, error.size() - tail);
            standardErrorCut_ = true;
        }
    }

    Child& child_;
    FileDescriptor& input_;
    std::array<FileDescriptor, 2>& outputs_;
    std::string_view inputData_;
    std::size_t inputOffset_ = 0;
    const int wakeFD_;
    const std::stop_token stopToken_;
    const std::chrono::milliseconds killGracePeriod_;
    const std::chrono::milliseconds pipeGracePeriod_;
    const Clock::time_point timeoutDeadline_;
    std::optional<Clock::time_point> killDeadline_;
    std::optional<Clock::time_point> pipeDeadline_;
    StopReason stopReason_ = StopReason::none;
    std::string buffer_;
    std::array<std::string, 2> collected_;
    bool standardErrorCut_ = false;
};

// The last `standardErrorTail` bytes, starting on a character boundary, after an ellipsis that shows the
// beginning is missing.
std::string errorTail(std::string collected) {
    std::string_view kept(collected);
    if (kept.size() > ProcessCommandRunner::standardErrorTail) {
        kept.remove_prefix(kept.size() - ProcessCommandRunner::standardErrorTail);
    }
    // At most three continuation bytes can precede a character's first byte.
    for (int skipped = 0;
         skipped < 3 && !kept.empty() && (static_cast<unsigned char>(kept.front()) & 0xC0) == 0x80;
         ++skipped) {
        kept.remove_prefix(1);
    }
    return "…" + std::string(kept);
}

CommandResult exitResult(const siginfo_t& info, std::array<std::string, 2>& collected) {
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

// When the run must have ended, and the limit that names that moment in an error.
struct RunLimit {
    Clock::time_point deadline;
    std::chrono::milliseconds limit;
};

RunLimit runLimit(std::chrono::milliseconds timeLimit, std::chrono::milliseconds waitedTimeLimit,
                  std::optional<Clock::time_point> waitedDeadline) {
    const auto now = Clock::now();
    RunLimit limit{now + timeLimit, timeLimit};
    if (waitedDeadline && *waitedDeadline < limit.deadline) {
        limit = RunLimit{*waitedDeadline, waitedTimeLimit};
    }
    return limit;
}

}  // namespace

ProcessCommandRunner::ProcessCommandRunner(std::chrono::milliseconds pipeGracePeriod,
                                           std::chrono::milliseconds killGracePeriod,
                                           std::chrono::milliseconds timeLimit,
                                           std::chrono::milliseconds waitedTimeLimit)
    : pipeGracePeriod_(pipeGracePeriod),
      killGracePeriod_(killGracePeriod),
      timeLimit_(timeLimit),
      waitedTimeLimit_(waitedTimeLimit) {}

std::shared_ptr<CommandRunner> ProcessCommandRunner::forWaitingCaller() const {
    auto runner = std::make_shared<ProcessCommandRunner>(*this);
    runner->deadline_ = Clock::now() + waitedTimeLimit_;
    return runner;
}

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
    const RunLimit limit = runLimit(timeLimit_, waitedTimeLimit_, deadline_);
    if (Clock::now() >= limit.deadline) {
        // An earlier run of the same request used up the time.
        throw CommandRunnerError::timedOut(executable, limit.limit);
    }

    // A stop request from another thread wakes the poll through this descriptor.
    FileDescriptor wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        throw CommandRunnerError::launchFailed(executable, errno);
    }
    const int wakeFD = wake.get();
    std::stop_callback onStop(stopToken, [wakeFD] { eventfd_write(wakeFD, 1); });

    StartedChild started = startChild(executable, arguments, standardInput);
    const std::string_view inputData = started.input ? std::string_view(*standardInput) : std::string_view();
    RunLoop loop(started, inputData, wakeFD, stopToken, limit.deadline, killGracePeriod_, pipeGracePeriod_);
    const StopReason stopReason = loop.run();

    switch (stopReason) {
        case StopReason::cancelled:
            throw Cancelled{};
        case StopReason::timedOut:
            throw CommandRunnerError::timedOut(executable, limit.limit);
        case StopReason::outputTooLarge:
            throw CommandRunnerError::outputTooLarge(executable, standardOutputLimit);
        case StopReason::none:
            break;
    }
    auto& collected = loop.collected();
    if (loop.standardErrorCut()) {
        collected[1] = errorTail(std::move(collected[1]));
    }
    return exitResult(started.child->exitInfo(), collected);
}

}  // namespace tarnwell
