/*
 * Serves the app's Unix socket: start() takes a lock file, clears a dead socket, binds and starts
 * the accept thread, which gives each admitted peer a ServerConnection. Lines read there become
 * requests, each run by the handler on its own thread, and answers and pushes go back over the
 * connection. stateMutex_ guards the listener, the connection map and the callback,
 * lifecycleMutex_ keeps start() and stop() from overlapping, and tasksMutex guards one
 * connection's request threads. Threads and connections that the current thread must not join or
 * destroy are handed to the reaper.
 */
#include "TarnwellCore/IPC/IPCServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "TarnwellCore/IPC/IPCMessages.h"
#include "TarnwellCore/IPC/IPCPaths.h"
#include "TarnwellCore/IPC/IPCTransportError.h"
#include "TarnwellCore/IPC/ThreadReaper.h"
#include "TarnwellCore/JSON/JSONError.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/Support/Thread.h"

namespace tarnwell {

namespace {

constexpr std::int64_t invalidRequestCode = -32600;
constexpr std::int64_t unencodableCode = -32603;
constexpr const char* unencodableMessage = "The result could not be encoded as JSON";

std::string parentDirectory(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Creates the directory and its missing parents with mode 0700, and makes the directory itself 0700 even
// when it existed: the socket is reachable between bind and its chmod, and an older directory may have
// been made with the umask's mode.
void prepareDirectory(const std::string& directory) {
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0) {
        std::string partial;
        std::size_t position = 0;
        // The search starts one past the last slash, so for "/a/b" the passes make "/a" and then
        // "/a/b", where npos ends the loop. EEXIST lets folders that are already there pass.
        while (position != std::string::npos) {
            position = directory.find('/', position + 1);
            partial = directory.substr(0, position);
            if (partial.empty()) continue;
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
                throw IPCTransportError::system("mkdir", partial, errno);
            }
        }
    }
    if (::chmod(directory.c_str(), 0700) != 0) throw IPCTransportError::system("chmod", directory, errno);
}

// Copies no terminating NUL, as the zeroed address supplies it. This relies on validateSocketPath
// having limited the path to 107 bytes; a longer one would overrun sun_path.
sockaddr_un socketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

bool isBlank(std::string_view line) {
    return line.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

// The id of a request line that did not decode, when it has a usable one.
std::optional<std::int64_t> salvageRequestID(std::string_view line) {
    try {
        JSONValue document = parseJSON(line);
        const auto* request = document.find("request");
        if (request == nullptr) return std::nullopt;
        const auto* id = request->find("id");
        // An id of 7 comes back as 7, while a missing one or the text "7" gives nullopt.
        if (id == nullptr || id->kind() != JSONValue::Kind::number) return std::nullopt;
        return id->exactInt64();
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// The response as a line; the -32603 answer when it cannot be encoded; nothing when that fails too.
std::optional<std::string> responseLine(IPCResponse response) {
    // The response is copied into the envelope, so its id is still there for the fallback. A
    // result holding a NaN, for instance, reaches the client as error -32603 under the same id.
    try {
        return IPCEnvelope{response}.encodeLine();
    } catch (const std::exception&) {
    }
    try {
        return IPCEnvelope{
            IPCResponse{response.id, std::nullopt, IPCError(unencodableCode, unencodableMessage)}}
            .encodeLine();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// Has no destructor, so stop() closes the three descriptors itself. The device and inode identify
// the socket file that this server bound.
struct IPCServer::Listener {
    int descriptor = -1;
    int lockDescriptor = -1;
    int wakeDescriptor = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

struct IPCServer::ServerConnection : std::enable_shared_from_this<ServerConnection> {
    // Guarded by tasksMutex. A request's thread stays in `running` under its key until it takes
    // itself out or closeServerConnection swaps the whole map away.
    struct Tasks {
        std::uint64_t next = 0;
        std::map<std::uint64_t, std::jthread> running;
        bool isClosed = false;
    };

    ServerConnection(IPCConnectionID id, int descriptor, LineConnection::Limits limits, ThreadReaper* reaper)
        : id(id),
          line(std::make_unique<LineConnection>(descriptor, "Tarnwell.IPCServer." + id.description(),
                                                "ipc-c" + std::to_string(id.rawValue), limits)),
          reaper(reaper) {
        reaper->expect();
    }

    ~ServerConnection() {
        // Joins the connection's threads before anything they use goes away.
        line.reset();
        reaper->release();
    }

    const IPCConnectionID id;
    std::unique_ptr<LineConnection> line;
    ThreadReaper* const reaper;
    std::mutex tasksMutex;
    Tasks tasks;
    // exchange(true) returns false to its first caller alone, so stop() and connectionEnded
    // together report a disconnect at most once.
    std::atomic<bool> disconnectClaimed{false};
};

// The raw reaper_ is kept beside its owner because unique_ptr's reset() clears ownedReaper_ before
// the reaper's destructor runs, and connections finishing in that time still use it.
IPCServer::IPCServer(std::string socketPath, std::shared_ptr<IPCHandler> handler, Options options)
    : socketPath_(std::move(socketPath)),
      handler_(std::move(handler)),
      options_(options),
      ownedReaper_(std::make_unique<ThreadReaper>("ipc-reaper")),
      reaper_(ownedReaper_.get()) {}

IPCServer::~IPCServer() {
    stop();
    // Connections and requests still finishing use the server's state; wait for all of them first.
    ownedReaper_.reset();
}

bool IPCServer::isListening() const {
    std::lock_guard lock(stateMutex_);
    return state_.listener != nullptr;
}

void IPCServer::setOnDisconnect(DisconnectCallback callback) {
    std::lock_guard lock(stateMutex_);
    state_.onDisconnect = std::move(callback);
}

IPCServer::DisconnectCallback IPCServer::onDisconnect() const {
    std::lock_guard lock(stateMutex_);
    return state_.onDisconnect;
}

// Does nothing when already listening. The path is validated before anything on disk is touched.
// The lock comes before the stale check, because a socket that another starting instance has bound
// but does not yet listen on would look dead.
void IPCServer::start() {
    std::lock_guard lifecycle(lifecycleMutex_);
    {
        std::lock_guard lock(stateMutex_);
        if (state_.listener) return;
    }
    IPCPaths::validateSocketPath(socketPath_);
    prepareDirectory(parentDirectory(socketPath_));
    int lockDescriptor = acquireLock();

    std::unique_ptr<Listener> listener;
    try {
        removeStaleSocket();
        listener = bindAndListen(lockDescriptor);
    } catch (...) {
        ::flock(lockDescriptor, LOCK_UN);
        ::close(lockDescriptor);
        throw;
    }

    // Copied out before the move empties `listener`. The state must hold the listener before the
    // thread runs, because acceptPending turns peers away while it is null.
    int listenDescriptor = listener->descriptor;
    int wakeDescriptor = listener->wakeDescriptor;
    {
        std::lock_guard lock(stateMutex_);
        state_.listener = std::move(listener);
    }
    acceptThread_ = std::jthread([this, listenDescriptor, wakeDescriptor] {
        setCurrentThreadName("ipc-accept");
        acceptLoop(listenDescriptor, wakeDescriptor);
    });
}

// The flock decides, not the file, which stays on disk: the kernel drops the lock when the process
// ends, even by a crash. O_CLOEXEC keeps executed programs from inheriting the descriptor and with
// it the lock.
int IPCServer::acquireLock() {
    std::string lockPath = socketPath_ + ".lock";
    int descriptor = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) throw IPCTransportError::system("open", lockPath, errno);
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        int code = errno;
        ::close(descriptor);
        if (code == EWOULDBLOCK) throw IPCTransportError::addressInUse(socketPath_);
        throw IPCTransportError::system("flock", lockPath, code);
    }
    return descriptor;
}

// A missing path is fine, and anything but a socket is left alone with an error. lstat looks at a
// link itself, so a link to a socket is refused too.
void IPCServer::removeStaleSocket() {
    struct stat status {};
    if (::lstat(socketPath_.c_str(), &status) != 0) return;
    if (!S_ISSOCK(status.st_mode)) throw IPCTransportError::notASocket(socketPath_);
    try {
        int probe = LineConnection::connect(socketPath_, options_.probeTimeout);
        ::close(probe);
    } catch (const IPCTransportError& error) {
        // A refused connection means that nothing listens behind the file, ENOENT that it vanished
        // since the lstat. Other failures do not prove the server dead, so the file stays.
        bool stale = error.errorCase() == IPCTransportError::Case::system &&
                     (error.code() == ECONNREFUSED || error.code() == ENOENT);
        if (!stale) throw;
        if (::unlink(socketPath_.c_str()) != 0 && errno != ENOENT) {
            throw IPCTransportError::system("unlink", socketPath_, errno);
        }
        return;
    }
    throw IPCTransportError::addressInUse(socketPath_);
}

// On success the Listener takes over the new descriptors and the lock's. On failure the lock's
// descriptor is left to start(), which releases it.
std::unique_ptr<IPCServer::Listener> IPCServer::bindAndListen(int lockDescriptor) {
    int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) throw IPCTransportError::system("socket", socketPath_, errno);
    sockaddr_un address = socketAddress(socketPath_);
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // A failed bind made no file, so unlike the later failures this one leaves the path alone.
        int code = errno;
        ::close(descriptor);
        if (code == EADDRINUSE) throw IPCTransportError::addressInUse(socketPath_);
        throw IPCTransportError::system("bind", socketPath_, code);
    }
    auto failAfterBind = [&](const char* operation, int code) {
        ::close(descriptor);
        ::unlink(socketPath_.c_str());
        throw IPCTransportError::system(operation, socketPath_, code);
    };
    if (::chmod(socketPath_.c_str(), 0600) != 0) failAfterBind("chmod", errno);
    struct stat status {};
    if (::lstat(socketPath_.c_str(), &status) != 0) failAfterBind("lstat", errno);
    if (::listen(descriptor, 128) != 0) failAfterBind("listen", errno);
    // acceptPending calls accept4 until it reports EAGAIN; on a blocking descriptor the last call
    // would hang and the thread would miss the stop.
    int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);

    int wakeDescriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeDescriptor < 0) failAfterBind("eventfd", errno);

    auto listener = std::make_unique<Listener>();
    listener->descriptor = descriptor;
    listener->lockDescriptor = lockDescriptor;
    listener->wakeDescriptor = wakeDescriptor;
    listener->device = status.st_dev;
    listener->inode = status.st_ino;
    return listener;
}

// The listener and the connections are taken under one lock, so acceptPending either has its
// connection among those taken or finds no listener and closes the peer.
void IPCServer::stop() {
    std::vector<std::shared_ptr<ServerConnection>> taken;
    DisconnectCallback callback;
    {
        std::lock_guard lifecycle(lifecycleMutex_);
        std::unique_ptr<Listener> listener;
        {
            std::lock_guard lock(stateMutex_);
            listener = std::move(state_.listener);
            for (auto& [id, connection] : state_.connections) taken.push_back(std::move(connection));
            state_.connections.clear();
            callback = state_.onDisconnect;
        }
        if (listener) {
            // Another instance may have put its own socket at the path since; that one stays.
            struct stat status {};
            if (::lstat(socketPath_.c_str(), &status) == 0 && status.st_dev == listener->device &&
                status.st_ino == listener->inode) {
                ::unlink(socketPath_.c_str());
            }
            // An eventfd takes eight-byte writes. The loop does not read the counter, so the
            // descriptor stays readable and also ends the wait in acceptPending.
            std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(listener->wakeDescriptor, &one, sizeof one);
            // Joined before the descriptors close, as the loop still polls them, and before the
            // taken connections close, so that each one's line->start() has returned by then.
            if (acceptThread_.joinable()) acceptThread_.join();
            ::close(listener->descriptor);
            ::close(listener->wakeDescriptor);
            ::flock(listener->lockDescriptor, LOCK_UN);
            ::close(listener->lockDescriptor);
        }
        for (auto& connection : taken) closeServerConnection(*connection);
    }
    // Each connection's own close path races with this one; whichever claims the flag reports.
    for (auto& connection : taken) {
        if (!connection->disconnectClaimed.exchange(true) && callback) callback(connection->id);
    }
    for (auto& connection : taken) reaper_->adopt(std::move(connection));
}

void IPCServer::acceptLoop(int listenDescriptor, int wakeDescriptor) {
    for (;;) {
        pollfd descriptors[2] = {{listenDescriptor, POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
        if (::poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR) continue;
            // Nothing sensible is left to wait on but the stop.
            pollfd wake{wakeDescriptor, POLLIN, 0};
            ::poll(&wake, 1, 100);
        }
        if (descriptors[1].revents != 0) return;
        acceptPending(listenDescriptor, wakeDescriptor);
    }
}

void IPCServer::acceptPending(int listenDescriptor, int wakeDescriptor) {
    for (;;) {
        int descriptor = ::accept4(listenDescriptor, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            // A lasting failure such as a full descriptor table: retry about ten times a second rather
            // than spin, but wake at once for a stop.
            pollfd wake{wakeDescriptor, POLLIN, 0};
            ::poll(&wake, 1, 100);
            return;
        }

        // Whoever connects can register commands that run as this user, so only this user may connect.
        ucred peer{};
        socklen_t length = sizeof peer;
        // The kernel records these credentials when the peer connects. A failed lookup turns the
        // peer away like a foreign user.
        if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            peer.uid != options_.allowedPeerUID) {
            ::close(descriptor);
            continue;
        }

        std::shared_ptr<ServerConnection> connection;
        {
            std::lock_guard lock(stateMutex_);
            if (!state_.listener) {
                ::close(descriptor);
                continue;
            }
            // Ids count up and stop() does not reset them, so a late push to a closed connection
            // finds no entry instead of reaching a newer peer.
            IPCConnectionID id{state_.nextConnectionID++};
            connection = std::make_shared<ServerConnection>(id, descriptor, options_.limits, reaper_);
            state_.connections.emplace(id, connection);
        }
        ServerConnection* raw = connection.get();
        std::weak_ptr<ServerConnection> weak = connection;
        // The callbacks run on the connection's reader thread, which the connection's destructor joins, so
        // the raw pointer stays valid for them; no strong reference may end on that thread.
        connection->line->start([this, raw](std::string_view line) { handleLine(*raw, line); },
                                [this, weak] { connectionEnded(weak); });
        // If the peer hung up at once, this may be the last reference, and ending it here would
        // join the connection's threads on the accept thread.
        reaper_->adopt(std::shared_ptr<void>(std::move(connection)));
    }
}

// Blank lines are skipped, and decoded responses and pushes are ignored. A line that does not
// decode is answered only if its id can be read, since the client could not match an answer
// without one.
void IPCServer::handleLine(ServerConnection& connection, std::string_view line) {
    if (isBlank(line)) return;
    IPCEnvelope envelope;
    try {
        envelope = IPCEnvelope::decodeLine(line);
    } catch (const DecodingError& error) {
        auto id = salvageRequestID(line);
        if (!id) return;
        auto reply = responseLine(
            IPCResponse{*id, std::nullopt,
                        IPCError(invalidRequestCode, std::string("Invalid request: ") + error.what())});
        if (reply) connection.line->send(std::move(*reply));
        return;
    }
    if (auto* request = std::get_if<IPCRequest>(&envelope.message))
        runRequest(connection, std::move(*request));
}

void IPCServer::runRequest(ServerConnection& connection, IPCRequest request) {
    // Held until the thread is in the map. A request that finishes at once waits for this mutex
    // before it extracts its key, so it cannot miss its own entry.
    std::lock_guard lock(connection.tasksMutex);
    if (connection.tasks.isClosed) return;
    std::uint64_t key = connection.tasks.next++;
    reaper_->expect();
    connection.tasks.running.emplace(
        key, std::jthread([handler = handler_, self = connection.shared_from_this(), key,
                           request = std::move(request)](std::stop_token stop) {
            setCurrentThreadName("ipc-request");
            IPCResponse response{request.id, std::nullopt, std::nullopt};
            // Sets the result only when the handler returns, and an error otherwise. An IPCError
            // passes unchanged, while other exceptions become code -1.
            try {
                response.result = handler->handle(request.method, request.params, self->id, stop);
            } catch (const IPCError& error) {
                response.error = error;
            } catch (const std::exception& error) {
                response.error = IPCError(-1, error.what());
            } catch (...) {
                response.error = IPCError(-1, "Unknown error");
            }
            if (auto line = responseLine(std::move(response))) self->line->send(std::move(*line));

            std::lock_guard tasksLock(self->tasksMutex);
            // Extracted rather than erased, because destroying a jthread on its own thread would
            // make it join itself. An empty node means closeServerConnection has already taken the
            // thread.
            auto node = self->tasks.running.extract(key);
            if (!node.empty()) self->reaper->adopt(std::move(node.mapped()));
        }));
}

// Can run twice for one connection, from stop() and from connectionEnded; the second call finds an
// empty map. isClosed is set under the same lock as the swap, so no request can start afterwards
// and be missed.
void IPCServer::closeServerConnection(ServerConnection& connection) {
    std::map<std::uint64_t, std::jthread> running;
    {
        std::lock_guard lock(connection.tasksMutex);
        connection.tasks.isClosed = true;
        running.swap(connection.tasks.running);
    }
    for (auto& [key, task] : running) {
        // Done outside the lock, since request_stop() runs registered stop callbacks on this
        // thread and a finishing request needs the mutex.
        task.request_stop();
        connection.reaper->adopt(std::move(task));
    }
    connection.line->close();
}

void IPCServer::connectionEnded(const std::weak_ptr<ServerConnection>& weakConnection) {
    // Empty only while the connection is being destroyed elsewhere, after stop() has reported it.
    auto connection = weakConnection.lock();
    if (!connection) return;
    closeServerConnection(*connection);

    std::shared_ptr<ServerConnection> removed;
    DisconnectCallback callback;
    {
        std::lock_guard lock(stateMutex_);
        auto found = state_.connections.find(connection->id);
        // Moved out so that erase() does not drop the reference under stateMutex_ on this thread.
        // `removed` stays empty when stop() has already taken the connection.
        if (found != state_.connections.end()) {
            removed = std::move(found->second);
            state_.connections.erase(found);
        }
        callback = state_.onDisconnect;
    }
    if (!connection->disconnectClaimed.exchange(true) && callback) callback(connection->id);
    // This is the connection's own reader thread, which must not release the last reference.
    reaper_->adopt(std::shared_ptr<void>(std::move(removed)));
    reaper_->adopt(std::shared_ptr<void>(std::move(connection)));
}

// Sends outside stateMutex_, on a reference that keeps the connection alive. False means an
// unknown id, a payload that cannot be encoded, or a line that send() did not take.
bool IPCServer::push(const std::string& topic, const JSONValue& payload, IPCConnectionID to) {
    std::shared_ptr<ServerConnection> connection;
    {
        std::lock_guard lock(stateMutex_);
        auto found = state_.connections.find(to);
        if (found == state_.connections.end()) return false;
        connection = found->second;
    }
    bool handed = false;
    try {
        std::string line = IPCEnvelope{IPCPush{topic, payload}}.encodeLine();
        handed = connection->line->send(std::move(line));
    } catch (const std::exception&) {
    }
    // The caller's thread may be one that this connection's destructor would join.
    reaper_->adopt(std::shared_ptr<void>(std::move(connection)));
    return handed;
}

}  // namespace tarnwell
