/*
 * Starts a helper program in its own process group with its output on a pipe, hands that output
 * out line by line, and ends the group on destruction. The constructor forks and the parent keeps
 * the pipe's reading end; readLine collects bytes from it in buffered_ until a line is complete.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace tarnwell::ui::test {

ChildProcess::ChildProcess(std::vector<std::string> arguments) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Taken before the fork: a child that finds another parent knows the test program has already
    // ended and quits.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(pipe[1], STDOUT_FILENO);
        // The helper reads an empty input instead of sharing the test's terminal.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, STDIN_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    ::close(pipe[1]);
    output_ = pipe[0];
}

ChildProcess::~ChildProcess() {
    if (output_ >= 0) ::close(output_);
    if (pid_ <= 0) return;
    // The whole group: a bus also ends the services it started.
    ::kill(-pid_, SIGTERM);
    // Up to 200 waits of 10 ms, about two seconds, before the group is killed outright.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) != 0) return;
        ::usleep(10'000);
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

std::string ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The buffer is searched before waiting: if “a\nb\n” arrives in one read, the next call
        // returns “b” at once.
        if (const auto end = buffered_.find('\n'); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd ready{output_, POLLIN, 0};
        // A timeout or an interrupted wait goes back to the top, where the deadline decides.
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[256];
        const ssize_t got = ::read(output_, chunk, sizeof chunk);
        if (got <= 0) return {};
        buffered_.append(chunk, static_cast<std::size_t>(got));
    }
}

bool ChildProcess::isRunning() {
    return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

}  // namespace tarnwell::ui::test
