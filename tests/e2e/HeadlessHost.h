#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TarnwellCore/JSON/JSONValue.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryDirectory.h"

namespace tarnwell::e2e {

using testing::TemporaryDirectory;

// The headless host as a child process with this process's environment plus `environment`. Construction
// returns once it listens; destruction closes its standard input, which stops it, and reaps it.
class HeadlessHost {
  public:
    HeadlessHost(const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment);
    ~HeadlessHost();
    HeadlessHost(const HeadlessHost&) = delete;
    HeadlessHost& operator=(const HeadlessHost&) = delete;

    const std::string& socketPath() const { return socketPath_; }
    pid_t pid() const { return process_.pid(); }
    // Stops the host and gives its wait status.
    int stop();

  private:
    testing::ChildProcess process_;
    std::string socketPath_;
};

// One connection to the host's socket that speaks raw JSON lines.
class SocketLines {
  public:
    explicit SocketLines(const std::string& socketPath);
    ~SocketLines();
    SocketLines(const SocketLines&) = delete;
    SocketLines& operator=(const SocketLines&) = delete;

    void send(const std::string& line);
    // Sends {"request": {"id", "method", "params"}}.
    void request(std::int64_t id, const std::string& method, const JSONValue& params);
    // The next line, parsed; fails the test when none comes within 60 seconds or the host closed.
    JSONValue next();
    // Every line up to and including the response with `id`.
    std::vector<JSONValue> until(std::int64_t id);
    // The response's result, failing the test on an error answer; pushes before it are checked away.
    JSONValue call(std::int64_t id, const std::string& method, const JSONValue& params);
    void close();

  private:
    int descriptor_ = -1;
    std::string buffer_;
};

// A `glab` stand-in in `home`/bin whose one call writes "ready" to a FIFO and then sleeps 300 seconds, for
// tests that end a slow forge call. A held one instead waits for `release` and then fails.
class SlowGlab {
  public:
    enum class Ending { sleep, held };

    explicit SlowGlab(const std::string& home, Ending ending = Ending::sleep);
    const std::string& path() const { return path_; }
    // The line the call wrote once it runs; opening the FIFO waits for the tool, so it is running after this.
    std::optional<std::string> awaitStart() const;
    // Lets a held call end: it exits with status 1 and an error on standard error.
    void release() const;

  private:
    std::string path_;
    std::string started_;
    std::string released_;
};

// The processes whose parent is `pid`.
std::vector<pid_t> childrenOf(pid_t pid);
// Waits until every process is gone; false when one still runs after 60 seconds.
bool waitUntilGone(const std::vector<pid_t>& pids);

}  // namespace tarnwell::e2e
