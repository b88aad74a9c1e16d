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
#include <unordered_map>

#include "TarnwellCore/IPC/IPCMessages.h"
#include "TarnwellCore/IPC/LineConnection.h"
#include "TarnwellCore/IPCServer/IPCConnectionID.h"
#include "TarnwellCore/IPCServer/IPCHandler.h"
#include "TarnwellCore/JSON/JSONValue.h"
#include "TarnwellCore/Support/FileDescriptor.h"

namespace tarnwell {

class IOLoop;
class LineBudget;
class WorkerPool;
class WriteBacklogBudget;

// The app's end of the agent socket: owns the socket file and its lock file, accepts connections of the
// same user, runs every request line through the handler, writes responses in the order the handler calls
// finish, sends pushes on demand and reports every connection that ends exactly once.
//
// Threads are a fixed budget: one I/O thread serves the listening socket and every connection, and runs
// the requests whose methods answer at once (and those that can at the moment); other requests run on two
// bounded pools of long-lived workers, one for quick methods and one for those that may wait long
// (IPCHandler::lane). A connection has at most `maxRequestsInFlight` requests running; its further
// lines wait in its own queue. Memory for incoming lines is bounded across all connections: above
// `lineMemoryLimit` connections are read more slowly. Memory for lines written and not yet read by their
// peers is bounded across all connections too: above `unsentMemoryLimit` the connections with the most
// unread bytes are ended first. Connections are bounded by a share of the open-file limit, so that the
// rest of the app always finds descriptors; one more is closed at once. A resource that runs out ends one
// connection or one request, never the server.
class IPCServer {
  public:
    struct Options {
        // Connections from any other user are closed at once. A test seam: production uses our own uid.
        uid_t allowedPeerUID = ::geteuid();
        // The socket's folder and the data home that holds it must belong to this user or to root. A test
        // seam: production uses our own uid.
        uid_t folderOwnerUID = ::geteuid();
        // How long the check for a live server at a left-over socket may wait.
        std::chrono::milliseconds probeTimeout{2000};
        LineConnection::Limits limits{};
        std::size_t maxRequestsInFlight = 16;
        // Bytes of lines that wait behind a connection's requests in flight; above it that connection is not
        // read until its queue has gone down.
        std::size_t maxWaitingBytes = std::size_t{1} << 20;
        std::size_t quickWorkers = 4;
        std::size_t slowWorkers = 32;
        std::int64_t lineMemoryLimit = std::int64_t{128} << 20;
        // A line that would decode into more JSON values than this is refused (-32600) undecoded.
        std::size_t maxValuesPerLine = 1'000'000;
        // Bytes of responses and pushes not yet taken by their peers, all connections together. As much as
        // one connection may queue, so that a lone slow reader keeps its whole allowance.
        std::int64_t unsentMemoryLimit = std::int64_t{256} << 20;
        // Open connections at most; 0: the open-file limit less what the rest of the app needs
        // (DescriptorLimit::reserve), read at each start.
        std::size_t maxConnections = 0;
    };

    using DisconnectCallback = std::function<void(IPCConnectionID)>;

    IPCServer(std::string socketPath, std::shared_ptr<IPCHandler> handler, Options options);
    IPCServer(std::string socketPath, std::shared_ptr<IPCHandler> handler)
        : IPCServer(std::move(socketPath), std::move(handler), Options{}) {}
    // Stops, then waits for every request that is still running.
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

    // The most memory held at once, since the first start, for incoming lines and for bytes not yet taken
    // by their peers.
    std::int64_t peakLineMemory() const;
    std::int64_t peakUnsentMemory() const;

  private:
    struct Listener;
    struct ServerConnection;

    struct State {
        std::unique_ptr<Listener> listener;
        std::unordered_map<IPCConnectionID, std::shared_ptr<ServerConnection>> connections;
        std::uint64_t nextConnectionID = 1;
        DisconnectCallback onDisconnect;
    };

    struct Work;
    class ListenWatcher;

    struct EncodedPush {
        std::string topic;
        JSONValue payload;
        const void* identity;
        std::string line;
    };

    void ensureLoop();
    FileDescriptor acquireLock();
    void removeStaleSocket();
    std::unique_ptr<Listener> bindAndListen(FileDescriptor& lock);
    void acceptPending(int listenDescriptor);
    void pauseAccepting(int listenDescriptor);
    void admitConnection(FileDescriptor descriptor);
    void lineArrived(const std::shared_ptr<ServerConnection>& connection, LineConnection::Line line);
    void startReady(const std::shared_ptr<ServerConnection>& connection);
    void processLine(const std::shared_ptr<Work>& work);
    void decodeAndRun(const std::shared_ptr<Work>& work);
    std::optional<IPCRequest> decodeRequest(std::string_view bytes, LineConnection& line);
    void dispatch(const std::shared_ptr<Work>& work);
    bool answerAtOnce(const std::shared_ptr<Work>& work);
    void runOnWorker(const std::shared_ptr<Work>& work, WorkerPool& pool);
    void runRequest(const std::shared_ptr<Work>& work, IPCRequest request);
    void reply(const std::shared_ptr<Work>& work, IPCResponse response);
    void finish(const std::shared_ptr<Work>& work);
    void connectionEnded(const std::weak_ptr<ServerConnection>& weakConnection);
    void closeServerConnection(ServerConnection& connection);
    std::string pushLine(const std::string& topic, const JSONValue& payload);

    const std::string socketPath_;
    const std::shared_ptr<IPCHandler> handler_;
    const Options options_;

    mutable std::mutex lifecycleMutex_;  // taken before stateMutex_, never after

    mutable std::mutex stateMutex_;
    State state_;

    std::mutex lastPushMutex_;  // guards lastPush_ only
    std::shared_ptr<const EncodedPush> lastPush_;

    // Made at the first start and kept until the server goes; the pools first, then the budget and the
    // loop, are torn down in the destructor in that order.
    std::unique_ptr<IOLoop> loop_;
    std::shared_ptr<LineBudget> budget_;
    std::shared_ptr<WriteBacklogBudget> writeBudget_;
    std::unique_ptr<WorkerPool> quickPool_;
    std::unique_ptr<WorkerPool> slowPool_;
};

}  // namespace tarnwell
