#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "TarnwellCore/Commands/CommandExitStatus.h"
#include "TarnwellCore/Commands/CommandLaunchRequest.h"
#include "TarnwellCore/Commands/SignalHandling.h"
#include "TarnwellCore/Support/Channel.h"

namespace tarnwell {

// One started program as the command supervisor follows it.
class LaunchedCommand {
  public:
    virtual ~LaunchedCommand() = default;

    // The child's process id; it leads its own session, so this is also its process-group id.
    virtual std::int32_t pid() const = 0;

    // Everything the child and its descendants write to standard output and standard error, as raw byte
    // chunks of at most 65536 bytes in the order read (a chunk may end inside a line or a character). The
    // channel closes at end of file, which may come before the exit or long after it. One consumer.
    virtual std::shared_ptr<Channel<std::string>> output() const = 0;

    // Blocks until the child has been reaped; every caller, before or after the exit, gets the same
    // status. nullopt when `stop` is requested first; with a stop requested already, it answers at once:
    // the status when known, else nullopt. Throws an `Error` when the exit could not be observed (the
    // child was reaped elsewhere), so a lost exit is never mistaken for a clean one.
    virtual std::optional<CommandExitStatus> waitForExit(std::stop_token stop = {}) = 0;

    // Calls `ready` each time `output()` may have gained a chunk or closed, and once the exit is known, so
    // a consumer can serve many commands without a thread waiting on each. It is called once at once,
    // then on a thread of the launcher's, which it must not block. Replaces the previous handler; when
    // this returns, the previous one is not running and is not called again. An empty handler removes it.
    virtual void setReadyHandler(std::function<void()> ready) = 0;

    // What the child, not yet reaped, would do with `signal` sent now: an interactive shell ignores
    // SIGTERM while it reads its start-up files and holds it back while it lends a child the default
    // action. `takesEffect` once the child is reaped or cannot be looked at.
    virtual SignalHandling signalHandling(int signal) const = 0;

    // Sends `signal` to the child alone. Nothing once it has been reaped, so a process that was given its
    // id later is never hit.
    virtual void signal(int signal) = 0;

    // Whether the child wrote the begin marker of its request (see `CommandLaunchRequest`), so the
    // command proper has begun. Output the child wrote before the call is looked at, so a marker written
    // just before counts. False for a request without a marker.
    virtual bool commandHasBegun() { return false; }
};

// Starts programs in process groups of their own and signals or probes those groups.
class CommandLauncher {
  public:
    virtual ~CommandLauncher() = default;

    // Returns as soon as the child is spawned; throws an `Error` whose sentence says why it could not be.
    virtual std::shared_ptr<LaunchedCommand> launch(const CommandLaunchRequest& request) = 0;

    // Sends `signal` to every process of the group. Ids of 1 or less send nothing, so a zero or damaged
    // pid can never reach the caller's own group or every process.
    virtual void signalGroup(std::int32_t processGroupID, int signal) = 0;

    // True while the group has a member that has not exited. Ids below 2 give false.
    virtual bool isGroupAlive(std::int32_t processGroupID) = 0;
};

}  // namespace tarnwell
