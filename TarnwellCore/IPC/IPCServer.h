#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "TarnwellCore/IPC/IPCConnectionID.h"
#include "TarnwellCore/IPC/IPCHandler.h"
#include "TarnwellCore/IPC/IPCMessages.h"
#include "TarnwellCore/IPC/LineConnection.h"
#include "TarnwellCore/JSON/JSONValue.h"

namespace tarnwell {

class ThreadReaper;

// The app's end of the agent socket: owns the socket file and its lock file, accepts connections of the
// same user, runs every request line through the handler on a thread of its own, writes responses in the
// order the handler calls finish, sends pushes on demand and reports every connection that ends exactly
// once.
class IPCServer {
  public:
    struct Options {
        // Connections from any other user are closed at once. A test seam: production uses our own uid.
        uid_t allowedPeerUID = ::geteuid();
        // How long the check for a live server at a left-over socket may wait.
        std::chrono::milliseconds probeTimeout{2000};
        LineConnection::Limits limits{};
    };

    using DisconnectCallback = std::function<void(IPCConnectionID)>;

    IPCServer(std::string socketPath, std::shared_ptr<IPCHandler> handler, Options options);
    IPCServer(std::string socketPath, std::shared_ptr<IPCHandler> handler)
        : IPCServer(std::move(socketPath), std::move(handler), Options{}) {}
    // Stops, then waits for every connection and request thread to end.
    ~IPCServer();

    IPCServer(const IPCServer&) = delete;
    IPCServer& operator=(const IPCServer&) = delete;

    // Starts listening; does nothing when already listening. Throws IPCTransportError; the server then
    // stays stopped and holds no lock.
    void start();
    // Stops listening, closes every connection and reports each, removes the socket file if it is still
    // ours; the lock file stays. Safe when stopped.
    void stop();
    // Sends a push to one open connection; nothing happens for a connection that is not open or a payload
    // that cannot be encoded. True when the push was handed to a connection that was still open, so a
    // caller can tell a delivery from a push that fell into a closed connection. Any thread.
    bool push(const std::string& topic, const JSONValue& payload, IPCConnectionID to);

    void setOnDisconnect(DisconnectCallback callback);
    DisconnectCallback onDisconnect() const;

    const std::string& socketPath() const { return socketPath_; }
    bool isListening() const;

  private:
    struct Listener;
    struct ServerConnection;

    struct State {
        std::unique_ptr<Listener> listener;
        std::unordered_map<IPCConnectionID, std::shared_ptr<ServerConnection>> connections;
        std::uint64_t nextConnectionID = 1;
        DisconnectCallback onDisconnect;
    };

    int acquireLock();
    void removeStaleSocket();
    std::unique_ptr<Listener> bindAndListen(int lockDescriptor);
    void acceptLoop(int listenDescriptor, int wakeDescriptor);
    void acceptPending(int listenDescriptor, int wakeDescriptor);
    void handleLine(ServerConnection& connection, std::string_view line);
    void runRequest(ServerConnection& connection, IPCRequest request);
    void connectionEnded(const std::weak_ptr<ServerConnection>& weakConnection);
    void closeServerConnection(ServerConnection& connection);

    const std::string socketPath_;
    const std::shared_ptr<IPCHandler> handler_;
    const Options options_;

    std::mutex lifecycleMutex_;  // taken before stateMutex_, never after
    std::jthread acceptThread_;  // guarded by lifecycleMutex_

    mutable std::mutex stateMutex_;
    State state_;

    std::unique_ptr<ThreadReaper> ownedReaper_;
    // Threads that finish while the destructor waits for them still hand themselves over through this.
    ThreadReaper* const reaper_;
};

}  // namespace tarnwell
