#include "TarnwellCore/IPCServer/IPCServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <system_error>
#include <vector>

#include "TarnwellCore/IPC/IPCMessages.h"
#include "TarnwellCore/IPC/IPCPaths.h"
#include "TarnwellCore/IPC/IPCTransportError.h"
#include "TarnwellCore/IPC/LineBudget.h"
#include "TarnwellCore/IPC/WriteBacklogBudget.h"
#include "TarnwellCore/IPCServer/DescriptorLimit.h"
#include "TarnwellCore/IPCServer/IPCLineShape.h"
#include "TarnwellCore/JSON/JSONError.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/Support/IOLoop.h"
#include "TarnwellCore/Support/WorkerPool.h"

namespace tarnwell {

namespace {

constexpr std::int64_t invalidRequestCode = -32600;
constexpr std::int64_t unencodableCode = -32603;
constexpr const char* unencodableMessage = "The result could not be encoded as JSON";
// Lines up to this size are decoded by the I/O thread as they arrive; longer ones are measured first and
// decoded by a worker.
constexpr std::size_t shortLineBytes = 4096;
// The last push line is kept for reuse only up to this size, so an odd huge push is not held on to.
constexpr std::size_t maxRememberedPushBytes = 64 * 1024;

std::string parentDirectory(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Creates the directory and its missing parents with mode 0700, and makes the directory itself 0700 even
// when it existed: the socket is reachable between bind and its chmod, and an older directory may have
// been made with the umask's mode. The directory and the folder that holds it (the data home, or the
// nearest of its parents that exists) must not belong to another user.
void prepareDirectory(const std::string& directory, uid_t user) {
    IPCPaths::checkFolderOwners(directory, user);
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0) {
        std::string partial;
        std::size_t position = 0;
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

sockaddr_un socketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

bool isBlank(std::string_view line) {
    return line.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

// The id of a request line that did not decode, when it has a usable one. A line that is not JSON at all
// (a NaN, a number out of range, nesting past the limit) may still show its id plainly; the client waits
// for that answer, so the id is read from the text then.
std::optional<std::int64_t> salvageRequestID(std::string_view line) {
    JSONValue document;
    try {
        document = parseJSON(line);
    } catch (const DecodingError&) {
        return IPCLineShape::scan(line).requestID;
    }
    const auto* request = document.find("request");
    if (request == nullptr) return std::nullopt;
    const auto* id = request->find("id");
    if (id == nullptr || id->kind() != JSONValue::Kind::number) return std::nullopt;
    return id->exactInt64();
}

// The response as a line; the -32603 answer when it cannot be encoded; nothing when that fails too. The
// texts that stored records keep are written from where they are: an answer of many watches is not copied
// into one buffer of its length first.
std::optional<SplicedLine> responseLine(IPCResponse response) {
    try {
        return IPCEnvelope{response}.encodeSplicedLine();
    } catch (const std::exception&) {
    }
    try {
        return SplicedLine(
            IPCEnvelope{IPCResponse{response.id, std::nullopt, IPCError(unencodableCode, unencodableMessage)}}
                .encodeLine());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Runs `call` and turns what it returns or throws into the response's result or error.
template <class Call>
void settleResponse(IPCResponse& response, Call&& call) {
    try {
        response.result = std::forward<Call>(call)();
    } catch (const IPCError& error) {
        response.error = error;
    } catch (const Error& error) {
        response.error = IPCError(-1, error.message());
    } catch (const std::exception& error) {
        response.error = IPCError(-1, error.what());
    } catch (...) {
        response.error = IPCError(-1, "Unknown error");
    }
}

}  // namespace

struct IPCServer::Listener {
    FileDescriptor descriptor;
    FileDescriptor lockDescriptor;
    dev_t device = 0;
    ino_t inode = 0;
    // Connections past this many are closed at once.
    std::size_t maxConnections = 0;
    // Descriptors are handed out lowest first, so one accepted at this number or above means that fewer
    // than half the reserve is left to the rest of the app (its other descriptors may have grown).
    std::size_t crowdedDescriptor = 0;
};

struct IPCServer::ServerConnection {
    ServerConnection(IPCConnectionID id, std::shared_ptr<LineConnection> line)
        : id(id), line(std::move(line)) {}

    const IPCConnectionID id;
    const std::shared_ptr<LineConnection> line;

    std::mutex mutex;  // guards the fields below; never held together with the state lock
    std::deque<std::shared_ptr<Work>> waiting;
    std::size_t waitingBytes = 0;
    bool readingHeld = false;
    std::size_t inFlight = 0;
    std::uint64_t nextKey = 0;
    std::map<std::uint64_t, std::stop_source> running;
    bool isClosed = false;

    std::atomic<bool> disconnectClaimed{false};
};

// One line on its way through the workers: decoded on a quick worker, then run there or on a slow one.
struct IPCServer::Work {
    std::shared_ptr<ServerConnection> connection;
    std::uint64_t key = 0;
    LineConnection::Line line;
    // Decoded on arrival for a short line; a long one is decoded by its worker.
    std::optional<IPCRequest> request;
    std::size_t size = 0;
    std::stop_token stop;
    // Started by the I/O thread as its line arrived, rather than by a worker.
    bool onLoop = false;
    bool finished = false;  // touched by the one worker that has the work at a time
};

// The listening socket's side of the loop.
class IPCServer::ListenWatcher : public IOLoop::Watcher {
  public:
    ListenWatcher(IPCServer& server, int descriptor) : server_(server), descriptor_(descriptor) {}
    void descriptorReady(std::uint32_t) override { server_.acceptPending(descriptor_); }

  private:
    IPCServer& server_;
    const int descriptor_;
};

IPCServer::IPCServer(std::string socketPath, std::shared_ptr<IPCHandler> handler, Options options)
    : socketPath_(std::move(socketPath)),
      handler_(std::move(handler)),
      options_(options),
      quickPool_(std::make_unique<WorkerPool>("ipc-quick", std::max<std::size_t>(1, options.quickWorkers))),
      slowPool_(std::make_unique<WorkerPool>("ipc-slow", std::max<std::size_t>(1, options.slowWorkers))) {}

IPCServer::~IPCServer() {
    stop();
    // Requests still running were asked to stop with their connections; they use the loop to answer.
    quickPool_->stopAll();
    slowPool_->stopAll();
    if (budget_) budget_->detach();
    loop_.reset();
}

std::int64_t IPCServer::peakLineMemory() const {
    std::lock_guard lifecycle(lifecycleMutex_);
    return budget_ ? budget_->peak() : 0;
}

std::int64_t IPCServer::peakUnsentMemory() const {
    std::lock_guard lifecycle(lifecycleMutex_);
    return writeBudget_ ? writeBudget_->peak() : 0;
}

void IPCServer::setOnDisconnect(DisconnectCallback callback) {
    std::lock_guard lock(stateMutex_);
    state_.onDisconnect = std::move(callback);
}

IPCServer::DisconnectCallback IPCServer::onDisconnect() const {
    std::lock_guard lock(stateMutex_);
    return state_.onDisconnect;
}

void IPCServer::ensureLoop() {
    if (loop_) return;
    try {
        loop_ = std::make_unique<IOLoop>("ipc-io");
    } catch (const std::system_error& error) {
        throw IPCTransportError::system("epoll", socketPath_, error.code().value());
    }
    budget_ = std::make_shared<LineBudget>(options_.lineMemoryLimit, *loop_);
    writeBudget_ = std::make_shared<WriteBacklogBudget>(options_.unsentMemoryLimit);
}

void IPCServer::start() {
    std::lock_guard lifecycle(lifecycleMutex_);
    {
        std::lock_guard lock(stateMutex_);
        if (state_.listener) return;
    }
    IPCPaths::validateSocketPath(socketPath_);
    prepareDirectory(parentDirectory(socketPath_), options_.folderOwnerUID);
    ensureLoop();
    FileDescriptor lock = acquireLock();

    std::unique_ptr<Listener> listener;
    try {
        removeStaleSocket();
        listener = bindAndListen(lock);
    } catch (...) {
        ::flock(lock.get(), LOCK_UN);
        throw;
    }

    const std::size_t descriptorLimit = DescriptorLimit::current();
    const std::size_t reserve = DescriptorLimit::reserve(descriptorLimit);
    listener->maxConnections =
        options_.maxConnections != 0 ? options_.maxConnections : descriptorLimit - reserve;
    listener->crowdedDescriptor = descriptorLimit - reserve / 2;

    int listenDescriptor = listener->descriptor.get();
    {
        std::lock_guard lock(stateMutex_);
        state_.listener = std::move(listener);
    }
    loop_->post([this, listenDescriptor] {
        loop_->add(listenDescriptor, EPOLLIN, std::make_shared<ListenWatcher>(*this, listenDescriptor));
    });
}

FileDescriptor IPCServer::acquireLock() {
    std::string lockPath = socketPath_ + ".lock";
    FileDescriptor descriptor(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!descriptor) throw IPCTransportError::system("open", lockPath, errno);
    if (::flock(descriptor.get(), LOCK_EX | LOCK_NB) != 0) {
        int code = errno;
        descriptor.reset();
        if (code == EWOULDBLOCK) throw IPCTransportError::addressInUse(socketPath_);
        throw IPCTransportError::system("flock", lockPath, code);
    }
    return descriptor;
}

void IPCServer::removeStaleSocket() {
    struct stat status {};
    if (::lstat(socketPath_.c_str(), &status) != 0) return;
    if (!S_ISSOCK(status.st_mode)) throw IPCTransportError::notASocket(socketPath_);
    try {
        FileDescriptor probe(LineConnection::connect(socketPath_, options_.probeTimeout));
    } catch (const IPCTransportError& error) {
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

std::unique_ptr<IPCServer::Listener> IPCServer::bindAndListen(FileDescriptor& lock) {
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) throw IPCTransportError::system("socket", socketPath_, errno);
    const int descriptor = socket.get();
    sockaddr_un address = socketAddress(socketPath_);
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int code = errno;
        socket.reset();
        if (code == EADDRINUSE) throw IPCTransportError::addressInUse(socketPath_);
        throw IPCTransportError::system("bind", socketPath_, code);
    }
    auto failAfterBind = [&](const char* operation, int code) {
        socket.reset();
        ::unlink(socketPath_.c_str());
        throw IPCTransportError::system(operation, socketPath_, code);
    };
    if (::chmod(socketPath_.c_str(), 0600) != 0) failAfterBind("chmod", errno);
    struct stat status {};
    if (::lstat(socketPath_.c_str(), &status) != 0) failAfterBind("lstat", errno);
    if (::listen(descriptor, 128) != 0) failAfterBind("listen", errno);
    int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);

    auto listener = std::make_unique<Listener>();
    listener->descriptor = std::move(socket);
    listener->lockDescriptor = std::move(lock);
    listener->device = status.st_dev;
    listener->inode = status.st_ino;
    return listener;
}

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
            // The loop stops watching the socket before it is closed, so its number cannot be mistaken for
            // a later descriptor's.
            auto unwatch = [this, &listener] {
                loop_->remove(listener->descriptor.get());
                listener->descriptor.reset();
            };
            if (loop_->isLoopThread()) {
                unwatch();
            } else {
                // The job owns all it touches: nothing of it lives on this stack, which is reused as soon as
                // the wait ends.
                auto done = std::make_shared<std::promise<void>>();
                auto finished = done->get_future();
                loop_->post([unwatch, done] {
                    unwatch();
                    done->set_value();
                });
                finished.wait();
            }
            ::flock(listener->lockDescriptor.get(), LOCK_UN);
            listener->lockDescriptor.reset();
        }
        for (auto& connection : taken) closeServerConnection(*connection);
    }
    // Each connection's own close path races with this one; whichever claims the flag reports.
    for (auto& connection : taken) {
        if (!connection->disconnectClaimed.exchange(true) && callback) callback(connection->id);
    }
}

void IPCServer::acceptPending(int listenDescriptor) {
    for (;;) {
        FileDescriptor descriptor(::accept4(listenDescriptor, nullptr, nullptr, SOCK_CLOEXEC));
        if (!descriptor) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            pauseAccepting(listenDescriptor);
            return;
        }
        // Whoever connects can register commands that run as this user, so only this user may connect.
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(descriptor.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            peer.uid != options_.allowedPeerUID) {
            continue;
        }
        admitConnection(std::move(descriptor));
    }
}

// A lasting failure such as a full descriptor table: try again about ten times a second rather than spin.
void IPCServer::pauseAccepting(int listenDescriptor) {
    loop_->modify(listenDescriptor, 0);
    loop_->postAfter(std::chrono::milliseconds(100), [this, listenDescriptor] {
        std::lock_guard lock(stateMutex_);
        if (state_.listener && state_.listener->descriptor.get() == listenDescriptor)
            loop_->modify(listenDescriptor, EPOLLIN);
    });
}

void IPCServer::admitConnection(FileDescriptor descriptor) {
    std::shared_ptr<ServerConnection> connection;
    try {
        std::lock_guard lock(stateMutex_);
        // Refused at once past the cap, or when descriptors run short: the peer sees the end of the
        // stream, and the threads, pipes and files of the rest of the app still find descriptors.
        if (!state_.listener || state_.connections.size() >= state_.listener->maxConnections ||
            static_cast<std::size_t>(descriptor.get()) >= state_.listener->crowdedDescriptor) {
            return;
        }
        IPCConnectionID id{state_.nextConnectionID};
        auto line = std::make_shared<LineConnection>(*loop_, descriptor.get(),
                                                     "Tarnwell.IPCServer." + id.description(),
                                                     options_.limits, budget_, writeBudget_);
        // The connection owns the descriptor from here on.
        [[maybe_unused]] const int owned = descriptor.release();
        connection = std::make_shared<ServerConnection>(id, std::move(line));
        state_.connections.emplace(id, connection);
        ++state_.nextConnectionID;
    } catch (const std::exception&) {
        // Out of memory for this one connection: it is refused, the others go on.
        return;
    }
    std::weak_ptr<ServerConnection> weak = connection;
    connection->line->start(
        [this, weak](LineConnection::Line line) {
            if (auto connection = weak.lock()) lineArrived(connection, std::move(line));
        },
        [this, weak] { connectionEnded(weak); });
}

void IPCServer::lineArrived(const std::shared_ptr<ServerConnection>& connection, LineConnection::Line line) {
    if (isBlank(line.bytes)) return;
    auto work = std::make_shared<Work>();
    work->connection = connection;
    work->size = line.bytes.size();
    // A short line is decoded here, in arrival order, so that lines answered at once (those that do not
    // decode) are answered in the order they came; decoding it costs less than handing it over.
    if (line.bytes.size() <= shortLineBytes) {
        work->request = decodeRequest(line.bytes, *connection->line);
        if (!work->request) return;
        std::string().swap(line.bytes);
    }
    work->line = std::move(line);
    const IPCLane lane = work->request ? handler_->lane(work->request->method) : IPCLane::quick;
    const bool immediate = lane == IPCLane::immediate || lane == IPCLane::immediateWhenReady;
    bool runHere = false;
    {
        std::lock_guard lock(connection->mutex);
        if (connection->isClosed) return;
        // Run on this thread only when it overtakes nothing of its connection and fits in its cap.
        if (immediate && connection->waiting.empty() &&
            connection->inFlight < std::max<std::size_t>(1, options_.maxRequestsInFlight)) {
            work->key = connection->nextKey++;
            work->stop = connection->running[work->key].get_token();
            ++connection->inFlight;
            work->onLoop = runHere = true;
        } else {
            connection->waitingBytes += work->size;
            connection->waiting.push_back(work);
        }
    }
    if (runHere) {
        processLine(work);
        return;
    }
    startReady(connection);
}

std::optional<IPCRequest> IPCServer::decodeRequest(std::string_view bytes, LineConnection& line) {
    IPCEnvelope envelope;
    try {
        envelope = IPCEnvelope::decodeLine(bytes);
    } catch (const DecodingError& error) {
        if (auto id = salvageRequestID(bytes)) {
            auto reply = responseLine(
                IPCResponse{*id, std::nullopt,
                            IPCError(invalidRequestCode, std::string("Invalid request: ") + error.what())});
            if (reply) line.send(std::move(*reply));
        }
        return std::nullopt;
    }
    // A response or a push from a client means nothing.
    if (auto* request = std::get_if<IPCRequest>(&envelope.message)) return std::move(*request);
    return std::nullopt;
}

// Starts the connection's waiting lines while it has room for more requests in flight.
void IPCServer::startReady(const std::shared_ptr<ServerConnection>& connection) {
    std::vector<std::shared_ptr<Work>> ready;
    bool holdChanged = false;
    {
        std::lock_guard lock(connection->mutex);
        while (!connection->isClosed && !connection->waiting.empty() &&
               connection->inFlight < std::max<std::size_t>(1, options_.maxRequestsInFlight)) {
            auto work = std::move(connection->waiting.front());
            connection->waiting.pop_front();
            connection->waitingBytes -= work->size;
            work->key = connection->nextKey++;
            work->stop = connection->running[work->key].get_token();
            ++connection->inFlight;
            ready.push_back(std::move(work));
        }
        bool full = connection->waitingBytes > options_.maxWaitingBytes;
        if (!connection->isClosed && full != connection->readingHeld) {
            connection->readingHeld = full;
            holdChanged = true;
        }
    }
    // Settled on the loop from the latest state, so that changes from several threads cannot overtake.
    if (holdChanged) {
        loop_->post([connection] {
            bool hold;
            {
                std::lock_guard lock(connection->mutex);
                hold = connection->readingHeld;
            }
            connection->line->holdReading(hold);
        });
    }
    for (auto& work : ready) {
        if (!quickPool_->submit([this, work](std::stop_token) { processLine(work); })) {
            // No worker can be had at all: this connection cannot be served.
            connection->line->close();
            return;
        }
    }
}

void IPCServer::processLine(const std::shared_ptr<Work>& work) {
    try {
        decodeAndRun(work);
    } catch (const std::exception&) {
        // Out of memory for this line: its connection ends, the others go on.
        work->connection->line->close();
        finish(work);
    }
}

void IPCServer::decodeAndRun(const std::shared_ptr<Work>& work) {
    if (work->stop.stop_requested()) return finish(work);
    if (work->request) return dispatch(work);
    const std::string_view bytes = work->line.bytes;

    // A short line decodes into little; a long one is measured first, since a few bytes per value can
    // decode into tens of bytes per value.
    IPCLineShape shape;
    if (bytes.size() > shortLineBytes) {
        shape = IPCLineShape::scan(bytes);
        if (shape.values > options_.maxValuesPerLine) {
            if (shape.requestID) {
                reply(work,
                      IPCResponse{*shape.requestID, std::nullopt,
                                  IPCError(invalidRequestCode,
                                           "Invalid request: The line holds about " +
                                               std::to_string(shape.values) + " JSON values, more than " +
                                               std::to_string(options_.maxValuesPerLine) + ".")});
            }
            return finish(work);
        }
        work->line.charge.grow(budget_, static_cast<std::int64_t>(shape.values * sizeof(JSONValue)));
    }

    work->request = decodeRequest(bytes, *work->connection->line);
    // The decoded request is all that is needed from here on.
    auto rawBytes = static_cast<std::int64_t>(work->line.bytes.size() + 1);
    std::string().swap(work->line.bytes);
    work->line.charge.split(rawBytes).reset();
    if (!work->request) return finish(work);
    dispatch(work);
}

void IPCServer::dispatch(const std::shared_ptr<Work>& work) {
    const IPCLane lane = handler_->lane(work->request->method);
    if (lane == IPCLane::immediateWhenReady && work->onLoop) {
        if (answerAtOnce(work)) return;
        return runOnWorker(work, *quickPool_);
    }
    if (lane == IPCLane::slow) return runOnWorker(work, *slowPool_);
    runRequest(work, std::move(*work->request));
}

// The handler's answer given at once on the I/O thread; false, with nothing done, when it declined.
bool IPCServer::answerAtOnce(const std::shared_ptr<Work>& work) {
    const IPCRequest& request = *work->request;
    if (work->stop.stop_requested()) {
        finish(work);
        return true;
    }
    IPCResponse response{request.id, std::nullopt, std::nullopt};
    bool declined = false;
    settleResponse(response, [&] {
        auto result =
            handler_->handleAtOnce(request.method, request.params, work->connection->id, work->stop);
        if (result) return std::move(*result);
        declined = true;
        return JSONValue();
    });
    if (declined) return false;
    reply(work, std::move(response));
    finish(work);
    return true;
}

void IPCServer::runOnWorker(const std::shared_ptr<Work>& work, WorkerPool& pool) {
    auto moved = std::make_shared<IPCRequest>(std::move(*work->request));
    auto job = [this, work, moved](std::stop_token) {
        try {
            runRequest(work, std::move(*moved));
        } catch (const std::exception&) {
            work->connection->line->close();
            finish(work);
        }
    };
    if (!pool.submit(std::move(job))) {
        reply(work, IPCResponse{moved->id, std::nullopt,
                                IPCError(-1, "The app could not start a worker for this request.")});
        finish(work);
    }
}

void IPCServer::runRequest(const std::shared_ptr<Work>& work, IPCRequest request) {
    if (work->stop.stop_requested()) return finish(work);
    IPCResponse response{request.id, std::nullopt, std::nullopt};
    settleResponse(response, [&] {
        return handler_->handle(request.method, request.params, work->connection->id, work->stop);
    });
    reply(work, std::move(response));
    finish(work);
}

void IPCServer::reply(const std::shared_ptr<Work>& work, IPCResponse response) {
    if (auto line = responseLine(std::move(response))) work->connection->line->send(std::move(*line));
}

void IPCServer::finish(const std::shared_ptr<Work>& work) {
    if (work->finished) return;
    work->finished = true;
    {
        std::lock_guard lock(work->connection->mutex);
        work->connection->running.erase(work->key);
        --work->connection->inFlight;
    }
    work->line = {};
    startReady(work->connection);
}

void IPCServer::closeServerConnection(ServerConnection& connection) {
    std::map<std::uint64_t, std::stop_source> running;
    std::deque<std::shared_ptr<Work>> waiting;
    {
        std::lock_guard lock(connection.mutex);
        connection.isClosed = true;
        running.swap(connection.running);
        waiting.swap(connection.waiting);
    }
    // Closed before its requests are stopped: one that ends as soon as it is stopped could otherwise still
    // answer "Cancelled", which its client would take for the request's own outcome.
    connection.line->close();
    for (auto& [key, source] : running) source.request_stop();
}

void IPCServer::connectionEnded(const std::weak_ptr<ServerConnection>& weakConnection) {
    // Empty only when stop() took the connection and has reported it.
    auto connection = weakConnection.lock();
    if (!connection) return;
    closeServerConnection(*connection);

    DisconnectCallback callback;
    {
        std::lock_guard lock(stateMutex_);
        state_.connections.erase(connection->id);
        callback = state_.onDisconnect;
    }
    if (!connection->disconnectClaimed.exchange(true) && callback) callback(connection->id);
}

bool IPCServer::push(const std::string& topic, const JSONValue& payload, IPCConnectionID to) {
    std::shared_ptr<ServerConnection> connection;
    {
        std::lock_guard lock(stateMutex_);
        auto found = state_.connections.find(to);
        if (found == state_.connections.end()) return false;
        connection = found->second;
    }
    try {
        return connection->line->send(pushLine(topic, payload));
    } catch (const std::exception&) {
        return false;
    }
}

// An event goes to every subscriber as one push call per connection with the same payload. Objects and
// arrays of a JSONValue are shared and never change, so a payload whose object is the very one of the last
// push has that push's bytes, and the line is encoded once for all of them.
std::string IPCServer::pushLine(const std::string& topic, const JSONValue& payload) {
    // The members, not `objectValue()`, which would build the object's map form for nothing.
    const void* identity = payload.objectMembers() != nullptr
                               ? static_cast<const void*>(payload.objectMembers())
                               : static_cast<const void*>(payload.arrayValue());
    std::shared_ptr<const EncodedPush> last;
    if (identity != nullptr) {
        std::lock_guard lock(lastPushMutex_);
        last = lastPush_;
    }
    if (last && last->identity == identity && last->topic == topic) return last->line;
    std::string line = encodePushLine(topic, payload);
    if (identity != nullptr && line.size() <= maxRememberedPushBytes) {
        // Holding the payload keeps its object alive, so its address cannot name another one meanwhile.
        auto encoded = std::make_shared<const EncodedPush>(EncodedPush{topic, payload, identity, line});
        std::lock_guard lock(lastPushMutex_);
        lastPush_ = std::move(encoded);
    }
    return line;
}

}  // namespace tarnwell
