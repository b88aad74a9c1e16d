#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "TarnwellCore/IPC/IPCError.h"
#include "TarnwellCore/IPC/IPCMessages.h"
#include "TarnwellCore/IPC/LineConnection.h"
#include "TarnwellCore/JSON/JSONValue.h"
#include "TarnwellCore/Support/IOLoop.h"

namespace tarnwell {

// The helper's end of the agent socket. One client is one connection: requests get ids 1, 2, … and each
// caller waits for its own response, in whatever order they come; the app's pushes wait for one reader.
// When the connection ends, every waiting and later call fails with IPCTransportError::disconnected. No
// time-outs and no reconnection: the owner does both.
class IPCClient {
  public:
    static constexpr std::size_t defaultPushLimit = 10000;

    // Connects to the socket at `path`, giving up after `timeout`, and checks that the process serving it
    // runs as `expectedPeerUID` (this user): anyone can put a socket where the path points, and whoever
    // answers would receive the agent's requests and could forge its events. Throws IPCTransportError
    // (foreignPeer for a socket of another user).
    static std::shared_ptr<IPCClient> connect(const std::string& path, std::chrono::milliseconds timeout,
                                              uid_t expectedPeerUID = ::geteuid());

    // Takes over a connected socket. More than `pushLimit` unread pushes end the session. Throws
    // std::system_error when the thread that serves the socket cannot be made.
    explicit IPCClient(int descriptor, std::size_t pushLimit = defaultPushLimit);
    ~IPCClient();

    IPCClient(const IPCClient&) = delete;
    IPCClient& operator=(const IPCClient&) = delete;

    // Sends one request and waits for its response: the result, or null when the response has neither
    // result nor error. Throws the app's IPCError, IPCTransportError::disconnected, Cancelled when `stop`
    // is requested while waiting (a later response is ignored), or EncodingError.
    JSONValue call(const std::string& method, const JSONValue& params, std::stop_token stop = {});

    // Ends the session; later calls do nothing more.
    void close();
    bool isClosed() const;

    // The next push in arrival order; nothing once the session has closed and the buffered pushes are
    // read, or when `stop` is requested. For one reader.
    std::optional<IPCPush> nextPush(std::stop_token stop = {});

  private:
    // Each call waits on its own condition, so a response wakes its caller only, and once.
    struct PendingCall {
        std::condition_variable ready;  // with mutex_
        bool done = false;
        std::optional<JSONValue> result;
        // The outcome as values: the caller throws them on its own thread, so no exception object is shared
        // between threads.
        std::optional<IPCError> error;
        bool disconnected = false;
    };

    void handleLine(std::string_view line);
    void closeSession();

    const std::size_t pushLimit_;

    mutable std::mutex mutex_;
    std::condition_variable pushesChanged_;
    std::int64_t nextID_ = 1;
    std::unordered_map<std::int64_t, std::shared_ptr<PendingCall>> pending_;
    std::deque<IPCPush> pushes_;
    bool isClosed_ = false;

    // Declared last: its thread calls back into the members above, so it goes first.
    const std::unique_ptr<IOLoop> loop_;
    const std::shared_ptr<LineConnection> line_;
};

}  // namespace tarnwell
