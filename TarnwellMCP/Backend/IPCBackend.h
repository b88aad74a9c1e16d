#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "TarnwellCore/IPC/IPCClient.h"
#include "TarnwellCore/IPC/IPCTransportError.h"
#include "TarnwellCore/Support/Error.h"
#include "TarnwellCore/Support/OneShot.h"
#include "TarnwellCore/Support/WorkerPool.h"
#include "TarnwellMCP/Backend/IPCBackendError.h"
#include "TarnwellMCP/Backend/MCPBackend.h"

namespace tarnwell::mcp {

// Owns the helper's one connection to the app. Connects on first use, asking once per connect attempt for
// the app to be started while nothing answers, and gives up after the connect time-out. When the app goes
// away it reconnects in the background without starting it, and announces each new connection with a
// "reconnected" push before any push of that connection. A request that loses its connection is sent once
// more when its method is safe to repeat. The connection is watched from the first request or the first
// look at the pushes on (the app pushes nothing before a request asks for it); a connection that ended
// before then is replaced when the first request comes, before anything is sent on it.
class IPCBackend final : public MCPBackend {
  public:
    using LaunchApp = std::function<void()>;

    static constexpr std::chrono::milliseconds firstPause{50};
    // The largest pause between connects within one connect-with-launch attempt.
    static constexpr std::chrono::milliseconds maxAttemptPause{1000};
    // How long one connect may wait for a listener whose backlog is full.
    static constexpr std::chrono::milliseconds singleConnectTimeout{1000};

    // `launchApp` must return at once; it is called from the backend's background jobs.
    IPCBackend(std::string socketPath, std::chrono::milliseconds connectTimeout,
               std::chrono::milliseconds maxReconnectDelay, LaunchApp launchApp);
    // Closes.
    ~IPCBackend() override;

    IPCBackend(const IPCBackend&) = delete;
    IPCBackend& operator=(const IPCBackend&) = delete;

    // Returns once a connection is held. Throws IPCBackendError, IPCTransportError for a socket path that
    // cannot work, or Cancelled.
    void start(std::stop_token stop = {});

    // A method whose retry is `safe` in the method table is sent a second time after the connection was lost
    // during the first.
    JSONValue request(IPCMethod method, const JSONValue& params, std::stop_token stop = {}) override;
    std::shared_ptr<Channel<IPCPush>> pushes() override;

    // Final: ends attempts and the reconnect loop, finishes the push stream after what it holds, and closes
    // the connection, so calls in flight fail. Callers waiting for a connect attempt fail at once; the
    // backend's jobs are waited for, so none runs once this returns (a connect under way ends within
    // `singleConnectTimeout`). Must not be called from `launchApp`.
    void close();

    const std::string& socketPath() const { return socketPath_; }
    std::chrono::milliseconds connectTimeout() const { return connectTimeout_; }

  private:
    // The jobs that may run at once: the forwarder of the connection, a connect attempt or the reconnect
    // loop, and room for those being replaced while they wind down. No job waits for another, so one that
    // finds the pool full is only delayed.
    static constexpr std::size_t maxJobs = 4;

    // A failure of a connect attempt as a value: every caller waiting for the attempt throws a copy of its
    // own, so no exception object is shared between threads.
    using Failure = std::variant<IPCBackendError, IPCTransportError, Cancelled, Error>;

    struct Outcome {
        std::shared_ptr<IPCClient> client;
        std::optional<Failure> failure;
    };

    struct Attempt {
        OneShot<Outcome> outcome;
        // Requested by close(); the attempt's own, since the callers waiting for it may give up alone.
        std::stop_source stop;
    };

    struct State {
        std::shared_ptr<IPCClient> client;
        // Whether a job passes on the pushes of `client` and notices its end.
        bool clientForwarded = false;
        // Set by the first request or the first look at the pushes. Before that the app has no reason to
        // push anything, so a session that has only started needs no forwarding job yet.
        bool forwardingWanted = false;
        std::shared_ptr<Attempt> launchingAttempt;
        // Ends the running reconnect loop alone, once a connection is held; the other jobs go on.
        std::optional<std::stop_source> reconnect;
        bool hasConnected = false;
        bool isClosed = false;
    };

    // With `attemptHere`, a connect attempt that this call has to start runs on the calling thread instead
    // of as a job; `stop` then ends that attempt too.
    std::shared_ptr<IPCClient> connectedClient(std::stop_token stop, bool attemptHere = false);
    void runAttempt(const std::shared_ptr<Attempt>& attempt);
    std::shared_ptr<IPCClient> connectLaunchingIfNeeded(std::stop_token stop);
    std::shared_ptr<IPCClient> adopt(std::shared_ptr<IPCClient> newClient);
    // Starts passing on the pushes of the current connection, from now on and for every later one.
    void wantForwarding();
    // The caller holds the lock.
    void forwardCurrentClient();
    void clientDidDisconnect(const std::shared_ptr<IPCClient>& client);
    void reconnectLoop(std::stop_token stop);
    void forwardPushes(const std::shared_ptr<IPCClient>& client, std::stop_token stop);

    // The caller holds the lock.
    void stopReconnecting();
    [[noreturn]] void throwStopped();

    const std::string socketPath_;
    const std::chrono::milliseconds connectTimeout_;
    const std::chrono::milliseconds maxReconnectDelay_;
    const LaunchApp launchApp_;
    const std::shared_ptr<Channel<IPCPush>> pushes_;

    mutable std::mutex mutex_;
    State state_;
    // Last, so that it goes first: its jobs use everything above.
    WorkerPool jobs_;
};

}  // namespace tarnwell::mcp
