#include "TarnwellCore/Commands/ProcessLaunchedCommand.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "TarnwellCore/Support/Sleep.h"

namespace tarnwell {

namespace {

constexpr std::size_t chunkSize = 65536;

std::string describeErrno(int code) {
    const char* text = strerrordesc_np(code);
    return text ? text : "Unknown error " + std::to_string(code);
}

// Waits until `fd` is readable or `wakeFD` is; true for `fd`.
bool pollReadable(int fd, int wakeFD) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFD, POLLIN, 0}};
    while (true) {
        int rc = poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return true;  // Let the blocking call that follows report the problem.
        if (fds[1].revents != 0) return false;
        return true;
    }
}

}  // namespace

ProcessLaunchedCommand::WaitError::WaitError(std::int32_t pid, int code)
    : Error("Couldn't learn how process " + std::to_string(pid) + " ended: " + describeErrno(code) + "."),
      pid_(pid),
      code_(code) {}

ProcessLaunchedCommand::ProcessLaunchedCommand(std::int32_t pid, int outputFD)
    : pid_(pid),
      outputFD_(outputFD),
      wakeFD_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      output_(std::make_shared<Channel<std::string>>()) {
    reader_ = Task("cmdout-" + std::to_string(pid), [this](std::stop_token stop) { readOutput(stop); });
    reaper_ = Task("cmdreap-" + std::to_string(pid), [this](std::stop_token stop) { reap(stop); });
}

ProcessLaunchedCommand::~ProcessLaunchedCommand() {
    // Both threads use the wake descriptor, so they must be gone before it is closed.
    reader_.requestStop();
    reaper_.requestStop();
    reader_.join();
    reaper_.join();
    if (wakeFD_ >= 0) close(wakeFD_);
}

void ProcessLaunchedCommand::wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = write(wakeFD_, &one, sizeof one);
}

void ProcessLaunchedCommand::readOutput(std::stop_token stop) {
    std::stop_callback onStop(stop, [this] { wake(); });
    std::vector<char> buffer(chunkSize);
    while (!stop.stop_requested()) {
        if (wakeFD_ >= 0 && !pollReadable(outputFD_, wakeFD_)) break;
        ssize_t count = read(outputFD_, buffer.data(), buffer.size());
        if (count > 0) {
            output_->push(std::string(buffer.data(), static_cast<std::size_t>(count)));
        } else if (count == 0) {
            break;
        } else if (errno != EINTR) {
            break;
        }
    }
    close(outputFD_);
    output_->close();
}

bool ProcessLaunchedCommand::awaitExitable(const std::stop_token& stop) {
    int pidFD = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidFD >= 0) {
        bool exited = pollReadable(pidFD, wakeFD_);
        close(pidFD);
        return exited;
    }
    // No such process: it is gone already, and the wait below says whether we can still reap it.
    if (errno == ESRCH) return true;
    // Kernels without process descriptors: look every few milliseconds without reaping.
    while (true) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            return true;
        }
        if (info.si_pid != 0) return true;
        if (!sleepFor(std::chrono::milliseconds(10), stop)) return false;
    }
}

void ProcessLaunchedCommand::reap(std::stop_token stop) {
    std::stop_callback onStop(stop, [this] { wake(); });
    if (!awaitExitable(stop)) return;
    {
        std::lock_guard lock(reapMutex_);
        reaping_ = true;
    }
    int status = 0;
    pid_t rc;
    do {
        rc = waitpid(pid_, &status, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        exit_.fail(std::make_exception_ptr(WaitError(pid_, errno)));
        return;
    }
    if (WIFSIGNALED(status)) {
        exit_.resolve(CommandExitStatus{WTERMSIG(status), true});
    } else {
        exit_.resolve(CommandExitStatus{WEXITSTATUS(status), false});
    }
}

std::optional<CommandExitStatus> ProcessLaunchedCommand::waitForExit(std::stop_token stop) {
    return exit_.wait(stop);
}

bool ProcessLaunchedCommand::ignoresSignal(int signal) const {
    if (signal < 1 || signal > 64) return false;
    std::lock_guard lock(reapMutex_);
    if (reaping_) return false;
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // An exited child that is not reaped yet ignores nothing any more.
        if (line.starts_with("State:")) {
            // "State:\tZ (zombie)"
            const auto code = line.find_first_not_of(" \t", 6);
            if (code != std::string::npos && (line[code] == 'Z' || line[code] == 'X')) return false;
            continue;
        }
        // "SigIgn:\t0000000000384004": bit n-1 stands for signal n.
        if (!line.starts_with("SigIgn:")) continue;
        const std::uint64_t ignored = std::strtoull(line.c_str() + 7, nullptr, 16);
        return (ignored >> (signal - 1)) & 1U;
    }
    return false;
}

void ProcessLaunchedCommand::signal(int signal) {
    std::lock_guard lock(reapMutex_);
    if (!reaping_) kill(pid_, signal);
}

}  // namespace tarnwell
