#include "TarnwellCore/IPC/IPCClient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "TarnwellCore/IPC/IPCTransportError.h"
#include "TarnwellCore/JSON/JSONError.h"
#include "TarnwellCore/Support/Error.h"
#include "TarnwellCore/Support/FileDescriptor.h"

namespace tarnwell {

std::shared_ptr<IPCClient> IPCClient::connect(const std::string& path, std::chrono::milliseconds timeout,
                                              uid_t expectedPeerUID) {
    FileDescriptor descriptor(LineConnection::connect(path, timeout));
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(descriptor.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        throw IPCTransportError::system("getsockopt", path, errno);
    }
    if (peer.uid != expectedPeerUID) {
        throw IPCTransportError::foreignPeer(path, peer.uid);
    }
    try {
        return std::make_shared<IPCClient>(descriptor.release());
    } catch (const std::system_error& error) {
        // The client closed the descriptor on its way out.
        throw IPCTransportError::system("thread", path, error.code().value());
    }
}

namespace {

std::unique_ptr<IOLoop> clientLoop(int descriptor) {
    // Owned here until the connection takes it, so a loop that cannot start leaks nothing.
    FileDescriptor owned(descriptor);
    auto loop = std::make_unique<IOLoop>("ipc-client");
    [[maybe_unused]] const int handedOn = owned.release();
    return loop;
}

}  // namespace

IPCClient::IPCClient(int descriptor, std::size_t pushLimit)
    : pushLimit_(pushLimit),
      loop_(clientLoop(descriptor)),
      line_(std::make_shared<LineConnection>(*loop_, descriptor, "Tarnwell.IPCClient",
                                             LineConnection::Limits{})) {
    line_->start([this](LineConnection::Line line) { handleLine(line.bytes); }, [this] { closeSession(); });
}

IPCClient::~IPCClient() {
    closeSession();
}

bool IPCClient::isClosed() const {
    std::lock_guard lock(mutex_);
    return isClosed_;
}

void IPCClient::close() {
    closeSession();
}

JSONValue IPCClient::call(const std::string& method, const JSONValue& params, std::stop_token stop) {
    std::int64_t id;
    {
        std::lock_guard lock(mutex_);
        id = nextID_++;
    }
    std::string line = IPCEnvelope{IPCRequest{id, method, params}}.encodeLine();

    auto call = std::make_shared<PendingCall>();
    {
        std::lock_guard lock(mutex_);
        if (isClosed_) throw IPCTransportError::disconnected();
        if (stop.stop_requested()) throw Cancelled();
        pending_.emplace(id, call);
    }
    // Read here while no other caller does: the response then wakes this thread alone, instead of the
    // loop's thread, which would wake this one in turn, and a large one is decoded into this thread's memory,
    // already in use from earlier calls. The request goes out once this thread reads, so the loop cannot
    // take the response first. Otherwise, or when this ends early, the wait below has the outcome.
    bool sent = false;
    line_->readOnThisThread(
        [&] {
            std::lock_guard lock(mutex_);
            return call->done;
        },
        stop,
        [&] {
            sent = true;
            line_->send(std::move(line));
        });
    if (!sent) line_->send(std::move(line));

    {
        // Taking the lock once before the notice means the caller is either still to look at its stop or
        // already waiting, so the notice is not lost.
        std::stop_callback wakeOnStop(stop, [&] {
            { std::lock_guard lock(mutex_); }
            call->ready.notify_all();
        });
        std::unique_lock lock(mutex_);
        call->ready.wait(lock, [&] { return call->done || stop.stop_requested(); });
        if (!call->done) {
            pending_.erase(id);
            throw Cancelled();
        }
    }
    if (call->disconnected) throw IPCTransportError::disconnected();
    if (call->error) throw *call->error;
    return call->result.value_or(JSONValue());
}

void IPCClient::handleLine(std::string_view line) {
    IPCEnvelope envelope;
    try {
        envelope = IPCEnvelope::decodeLine(line);
    } catch (const DecodingError&) {
        // The app never sends a line it cannot stand behind; the stream cannot be trusted after one.
        closeSession();
        return;
    }

    if (auto* response = std::get_if<IPCResponse>(&envelope.message)) {
        std::shared_ptr<PendingCall> call;
        {
            std::lock_guard lock(mutex_);
            auto found = pending_.find(response->id);
            if (found == pending_.end()) return;
            call = std::move(found->second);
            pending_.erase(found);
            if (response->error) {
                call->error = std::move(response->error);
            } else {
                call->result = std::move(response->result);
            }
            call->done = true;
        }
        // After the unlock, so the caller does not wake into a held lock.
        call->ready.notify_one();
        return;
    }

    if (auto* push = std::get_if<IPCPush>(&envelope.message)) {
        bool overflow = false;
        {
            std::lock_guard lock(mutex_);
            if (isClosed_) return;
            if (pushes_.size() >= pushLimit_) {
                overflow = true;
            } else {
                pushes_.push_back(std::move(*push));
            }
        }
        if (overflow) {
            closeSession();
        } else {
            pushesChanged_.notify_one();
        }
    }
    // A request from the app has no meaning here and is ignored.
}

void IPCClient::closeSession() {
    std::vector<std::shared_ptr<PendingCall>> ended;
    {
        std::lock_guard lock(mutex_);
        if (!isClosed_) {
            isClosed_ = true;
            for (auto& [id, call] : pending_) {
                call->disconnected = true;
                call->done = true;
                ended.push_back(call);
            }
            pending_.clear();
        }
    }
    for (const auto& call : ended) call->ready.notify_all();
    pushesChanged_.notify_all();
    line_->close();
}

std::optional<IPCPush> IPCClient::nextPush(std::stop_token stop) {
    std::stop_callback wakeOnStop(stop, [this] {
        { std::lock_guard lock(mutex_); }
        pushesChanged_.notify_all();
    });
    std::unique_lock lock(mutex_);
    pushesChanged_.wait(lock, [&] { return !pushes_.empty() || isClosed_ || stop.stop_requested(); });
    if (pushes_.empty()) return std::nullopt;
    IPCPush push = std::move(pushes_.front());
    pushes_.pop_front();
    return push;
}

}  // namespace tarnwell
