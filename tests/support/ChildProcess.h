#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell::testing {

// Where a child's standard stream goes: a pipe to this process, /dev/null, or this process's own stream.
enum class ChildStream { pipe, null, inherit };

struct ChildProcessOptions {
    // Names taken out of the environment before the given variables are set on top.
    std::vector<std::string> removed;
    // Only the given variables (and the sanitizers' options) instead of this process's environment.
    bool onlyGivenEnvironment = false;
    ChildStream input = ChildStream::pipe;
    ChildStream output = ChildStream::pipe;
    ChildStream error = ChildStream::pipe;
    // The program named by arguments[0] is looked up on PATH.
    bool searchPath = false;
    // The child leads a process group of its own, which is signalled as a whole at the end (a bus also
    // ends the services it started), and it dies with this process if that crashes.
    bool ownProcessGroup = false;
    // At the end, after its input was closed: how long it may take to end by itself before `endSignal`.
    std::chrono::milliseconds exitGrace{0};
    int endSignal = SIGKILL;
};

// A program that a test or a benchmark starts and speaks to over pipes. It starts with default signal
// dispositions and an empty signal mask, and with no descriptors of this process beyond its standard ones.
// Destruction closes its input, gives it `exitGrace` to end by itself, then sends `endSignal` (and SIGKILL
// two seconds later if that was not enough) and reaps it.
class ChildProcess {
  public:
    using Stream = ChildStream;
    using Options = ChildProcessOptions;

    // Throws std::system_error when the program cannot be started.
    ChildProcess(std::vector<std::string> arguments, const std::map<std::string, std::string>& environment = {},
                 Options options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    void write(const std::string& bytes);
    void writeLine(const std::string& line) { write(line + "\n"); }
    void closeInput();
    // The next line of standard output without its line feed; nothing at its end or once `timeout` passed.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Everything left on standard output, up to its end.
    std::string readRestOfOutput();
    // Everything on standard error, up to its end.
    std::string readError();

    // Waits for the exit: the exit status, or 128 + the signal.
    int wait();
    // The raw wait status once the child ended, waiting at most `timeout` for it; nothing while it runs.
    std::optional<int> waitStatus(std::chrono::milliseconds timeout);
    bool isRunning() { return pid_ > 0 && !waitStatus(std::chrono::milliseconds(0)); }

  private:
    Options options_;
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    std::string outputBuffer_;
};

}  // namespace tarnwell::testing
