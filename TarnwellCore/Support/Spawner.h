#pragma once

#include <sys/types.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell {

// Starts a program as the one place in the product that creates processes. The child always starts with
// default signal dispositions and an empty signal mask (the parent ignores SIGPIPE, and its threads may
// block signals), and inherits no descriptor beyond the standard three it is given.
//
// A direct child is started with posix_spawn. A detached child (a grandchild in a session of its own,
// whose parent has exited, so it is never the caller's child and never gets a controlling terminal) and a
// working directory that falls back to "/" are beyond what posix_spawn expresses; those use fork and exec,
// with only async-signal-safe calls in between, since other threads may hold locks at the fork.
class Spawner {
  public:
    // What one standard stream of the child is.
    struct Stream {
        // -1: /dev/null, opened with `nullFlags`.
        int descriptor = -1;
        int nullFlags = 0;

        static Stream nullDevice(int openFlags) { return Stream{-1, openFlags}; }
        // The caller keeps owning `descriptor`; the child gets a copy.
        static Stream of(int descriptor) { return Stream{descriptor, 0}; }
    };

    enum class Session {
        // The caller's session and process group.
        inherited,
        // A new session whose leader is the child; its id is the process-group id.
        leader,
        // A grandchild in a new session, not its leader; `spawn` returns 0 once it has been executed.
        detached,
    };

    // argv[0] is `executable`, which is used as given: no search of PATH.
    Spawner(std::string executable, std::vector<std::string> arguments);

    // Standard input on /dev/null (read-only), standard output and error on /dev/null (write-only) unless
    // set.
    Spawner& standardInput(Stream stream);
    Spawner& standardOutput(Stream stream);
    Spawner& standardError(Stream stream);
    // "NAME=value" entries; without this call, the caller's environment at the moment of the spawn.
    Spawner& environment(std::vector<std::string> entries);
    // Without this call, the caller's. With `orRoot`, a directory that cannot be entered gives "/" instead
    // of a failed spawn.
    Spawner& workingDirectory(std::string directory, bool orRoot = false);
    Spawner& session(Session session);
    // Background work: the child runs at nice `backgroundNice`, and a session leader's scheduling group
    // (where the kernel groups processes by session, each group gets an equal share of the processors
    // whatever its processes' nice values) at the same nice. The child then takes the processor time the
    // caller's threads leave rather than an equal share of it. Set just after the start, so the child's
    // first moments run at the caller's priority.
    Spawner& background();
    static constexpr int backgroundNice = 10;

    // The child's process id (0 for a detached child). Throws std::system_error carrying the error number
    // of the step that failed, the exec included, so a program that cannot run is a failed spawn and never
    // a child that exits with 127.
    pid_t spawn() const;

  private:
    pid_t spawnDirect() const;
    pid_t spawnForked() const;

    std::string executable_;
    std::vector<std::string> arguments_;
    std::array<Stream, 3> streams_;
    std::optional<std::vector<std::string>> environment_;
    std::optional<std::string> workingDirectory_;
    bool workingDirectoryOrRoot_ = false;
    Session session_ = Session::inherited;
    bool background_ = false;
};

}  // namespace tarnwell
