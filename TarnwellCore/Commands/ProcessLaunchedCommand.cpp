#include "TarnwellCore/Commands/ProcessLaunchedCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/Support/IOLoop.h"
#include "TarnwellCore/Support/OneShot.h"
#include "TarnwellCore/Support/SystemErrorText.h"

namespace tarnwell {

namespace {

constexpr std::size_t chunkSize = 65536;
// Kernels without process descriptors: how often the exit is looked for.
constexpr std::chrono::milliseconds exitPollInterval{10};
// How long a question about the begin marker waits for the I/O thread, which never blocks; past it the
// marker counts as not seen.
constexpr std::chrono::seconds markerAnswerLimit{5};

}  // namespace

struct ProcessLaunchedCommand::Core {
    Core(pid_t pid, std::string beginMarker)
        : pid(pid), expectsMarker(!beginMarker.empty()), marker(std::move(beginMarker)) {}

    const pid_t pid;
    const std::shared_ptr<Channel<std::string>> output = std::make_shared<Channel<std::string>>();
    OneShot<CommandExitStatus> exit;
    // Set once the owner is gone: nothing more is read, reaped or announced.
    std::atomic<bool> detached{false};
    const bool expectsMarker;
    // Set once the begin marker came through the output.
    std::atomic<bool> began{false};

    // The I/O thread's only.
    FileDescriptor outputFD;
    FileDescriptor pidFD;
    // The begin marker while it is still looked for, and the end of the output so far that may be its
    // start, held back until the next read tells.
    std::string marker;
    std::string heldBack;

    // Set before the child is reaped: until then its id cannot belong to another process.
    mutable std::mutex reapMutex;
    bool reaping = false;

    // Held while the handler runs, so replacing it waits for a call under way.
    std::mutex handlerMutex;
    std::function<void()> handler;

    void notify() {
        std::lock_guard lock(handlerMutex);
        if (handler) handler();
    }

    void pushOutput(std::string bytes) {
        for (std::size_t at = 0; at < bytes.size(); at += chunkSize) {
            output->push(at == 0 && bytes.size() <= chunkSize ? std::move(bytes)
                                                              : bytes.substr(at, chunkSize));
        }
    }

    // Passes `bytes` on without the begin marker, holding back an end that may be the marker's start.
    void takeOutput(std::string bytes) {
        if (marker.empty()) {
            pushOutput(std::move(bytes));
            return;
        }
        heldBack += bytes;
        if (const auto at = heldBack.find(marker); at != std::string::npos) {
            std::string rest = heldBack.substr(0, at) + heldBack.substr(at + marker.size());
            marker.clear();
            heldBack.clear();
            began = true;
            pushOutput(std::move(rest));
            return;
        }
        std::size_t keep = std::min(heldBack.size(), marker.size() - 1);
        while (keep > 0 && heldBack.compare(heldBack.size() - keep, keep, marker, 0, keep) != 0) --keep;
        std::string passed = heldBack.substr(0, heldBack.size() - keep);
        heldBack.erase(0, heldBack.size() - keep);
        pushOutput(std::move(passed));
    }

    void closeOutput(IOLoop& loop) {
        if (outputFD) {
            loop.remove(outputFD.get());
            outputFD.reset();
        }
        // The end of the output is what it is: no marker follows any more.
        pushOutput(std::move(heldBack));
        heldBack.clear();
        marker.clear();
        output->close();
    }

    // One read of at most `limit` bytes; the bytes read, or -1 when there was nothing to read.
    ssize_t readOutput(IOLoop& loop, std::size_t limit = chunkSize) {
        if (detached || !outputFD) return -1;
        static thread_local std::vector<char> buffer(chunkSize);
        const ssize_t count = ::read(outputFD.get(), buffer.data(), std::min(limit, buffer.size()));
        if (count > 0) {
            takeOutput(std::string(buffer.data(), static_cast<std::size_t>(count)));
        } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
            closeOutput(loop);
        } else {
            return errno == EINTR ? 0 : -1;
        }
        notify();
        return std::max<ssize_t>(count, 0);
    }

    // Reads what the pipe holds now, and no more: a child that writes without a pause never keeps the
    // thread here.
    void drainOutput(IOLoop& loop) {
        int waiting = 0;
        if (!outputFD || ::ioctl(outputFD.get(), FIONREAD, &waiting) != 0) return;
        auto left = static_cast<std::size_t>(std::max(waiting, 0));
        while (left > 0 && !began) {
            const ssize_t count = readOutput(loop, left);
            if (count < 0 || !outputFD) break;
            left -= static_cast<std::size_t>(count);
        }
    }

    void reap(IOLoop& loop) {
        if (detached) return;
        {
            std::lock_guard lock(reapMutex);
            reaping = true;
        }
        if (pidFD) {
            loop.remove(pidFD.get());
            pidFD.reset();
        }
        int status = 0;
        pid_t rc;
        do {
            rc = ::waitpid(pid, &status, 0);
        } while (rc < 0 && errno == EINTR);
        if (rc < 0) {
            exit.fail(std::make_exception_ptr(WaitError(pid, errno)));
        } else if (WIFSIGNALED(status)) {
            exit.resolve(CommandExitStatus{WTERMSIG(status), true});
        } else {
            exit.resolve(CommandExitStatus{WEXITSTATUS(status), false});
        }
        notify();
    }

    // Without a process descriptor: looks every few milliseconds without reaping.
    static void pollForExit(const std::shared_ptr<Core>& core, IOLoop& loop) {
        if (core->detached) return;
        siginfo_t info{};
        int rc;
        do {
            rc = ::waitid(P_PID, static_cast<id_t>(core->pid), &info, WEXITED | WNOHANG | WNOWAIT);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0 || info.si_pid != 0) {
            core->reap(loop);
            return;
        }
        loop.postAfter(exitPollInterval, [core, &loop] { pollForExit(core, loop); });
    }
};

namespace {

template <class Function>
class ReadyWatcher : public IOLoop::Watcher {
  public:
    explicit ReadyWatcher(Function function) : function_(std::move(function)) {}
    void descriptorReady(std::uint32_t) override { function_(); }

  private:
    Function function_;
};

template <class Function>
std::shared_ptr<IOLoop::Watcher> watcher(Function function) {
    return std::make_shared<ReadyWatcher<Function>>(std::move(function));
}

}  // namespace

ProcessLaunchedCommand::WaitError::WaitError(std::int32_t pid, int code)
    : Error("Couldn't learn how process " + std::to_string(pid) + " ended: " + systemErrorText(code) + "."),
      pid_(pid),
      code_(code) {}

ProcessLaunchedCommand::ProcessLaunchedCommand(std::int32_t pid, FileDescriptor output,
                                               std::shared_ptr<IOLoop> loop, std::string beginMarker)
    : pid_(pid), loop_(std::move(loop)), core_(std::make_shared<Core>(pid, std::move(beginMarker))) {
    core_->outputFD = std::move(output);
    const int flags = ::fcntl(core_->outputFD.get(), F_GETFL);
    if (flags >= 0) ::fcntl(core_->outputFD.get(), F_SETFL, flags | O_NONBLOCK);
    // Opened before anything can reap the child, so the descriptor names this child and no later one.
    const int pidFD = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const bool alreadyGone = pidFD < 0 && errno == ESRCH;
    core_->pidFD = FileDescriptor(pidFD);

    IOLoop& ioLoop = *loop_;
    loop_->post([core = core_, &ioLoop, alreadyGone] {
        if (core->detached) return;
        const int outputFD = core->outputFD.get();
        if (!ioLoop.add(outputFD, EPOLLIN, watcher([core, &ioLoop] { core->readOutput(ioLoop); }))) {
            core->closeOutput(ioLoop);
            core->notify();
        }
        if (alreadyGone) {
            // No such process: it is gone already, and the wait says whether it can still be reaped.
            core->reap(ioLoop);
        } else if (!core->pidFD || !ioLoop.add(core->pidFD.get(), EPOLLIN,
                                               watcher([core, &ioLoop] { core->reap(ioLoop); }))) {
            core->pidFD.reset();
            Core::pollForExit(core, ioLoop);
        }
    });
}

ProcessLaunchedCommand::~ProcessLaunchedCommand() {
    {
        std::lock_guard lock(core_->handlerMutex);
        core_->handler = nullptr;
        core_->detached = true;
    }
    IOLoop& ioLoop = *loop_;
    loop_->post([core = core_, &ioLoop] {
        core->closeOutput(ioLoop);
        if (core->pidFD) {
            ioLoop.remove(core->pidFD.get());
            core->pidFD.reset();
        }
    });
}

std::shared_ptr<Channel<std::string>> ProcessLaunchedCommand::output() const {
    return core_->output;
}

std::optional<CommandExitStatus> ProcessLaunchedCommand::waitForExit(std::stop_token stop) {
    return core_->exit.wait(stop);
}

void ProcessLaunchedCommand::setReadyHandler(std::function<void()> ready) {
    std::lock_guard lock(core_->handlerMutex);
    core_->handler = std::move(ready);
    if (core_->handler && !core_->detached) core_->handler();
}

SignalHandling ProcessLaunchedCommand::signalHandling(int signal) const {
    if (signal < 1 || signal > 64) return SignalHandling::takesEffect;
    std::lock_guard lock(core_->reapMutex);
    if (core_->reaping) return SignalHandling::takesEffect;
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    bool blocked = false, ignored = false, caught = false;
    // "SigIgn:\t0000000000384004": bit n-1 stands for signal n.
    const auto hasBit = [&](std::string_view mask) {
        return (std::strtoull(line.c_str() + mask.size(), nullptr, 16) >> (signal - 1)) & 1U;
    };
    while (std::getline(status, line)) {
        // An exited child that is not reaped yet ignores nothing any more.
        if (line.starts_with("State:")) {
            // "State:\tZ (zombie)"
            const auto code = line.find_first_not_of(" \t", 6);
            if (code != std::string::npos && (line[code] == 'Z' || line[code] == 'X')) {
                return SignalHandling::takesEffect;
            }
        } else if (line.starts_with("SigBlk:")) {
            blocked = hasBit("SigBlk:");
        } else if (line.starts_with("SigIgn:")) {
            ignored = hasBit("SigIgn:");
        } else if (line.starts_with("SigCgt:")) {
            caught = hasBit("SigCgt:");
        }
    }
    if (ignored) return SignalHandling::ignored;
    return blocked && !caught ? SignalHandling::heldBack : SignalHandling::takesEffect;
}

bool ProcessLaunchedCommand::commandHasBegun() {
    if (core_->began || !core_->expectsMarker || loop_->isLoopThread()) return core_->began;
    // The output is read on the I/O thread, which may not have come to what was written last: it reads
    // all there is before it answers.
    auto answer = std::make_shared<OneShot<bool>>();
    loop_->post([core = core_, &ioLoop = *loop_, answer] {
        core->drainOutput(ioLoop);
        answer->resolve(core->began);
    });
    answer->waitFor(markerAnswerLimit);
    return core_->began;
}

void ProcessLaunchedCommand::signal(int signal) {
    std::lock_guard lock(core_->reapMutex);
    if (!core_->reaping) ::kill(pid_, signal);
}

}  // namespace tarnwell
