#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tarnwell::ui::test {

// A helper program of the desktop tests (the X server, a session bus). It runs in a process group of its
// own that is ended as a whole when the handle goes, and it dies with the test program if that crashes.
class ChildProcess {
  public:
    // Starts `arguments` with its standard output on a pipe; the standard error goes to the test's.
    explicit ChildProcess(std::vector<std::string> arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The first line the program writes, without its line break; empty when it ends, closes its output or
    // `timeout` passes first.
    std::string readLine(std::chrono::milliseconds timeout);
    bool isRunning();

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string buffered_;
};

}  // namespace tarnwell::ui::test
