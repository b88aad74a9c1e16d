#include "TarnwellMCP/Backend/IPCBackend.h"

#include <algorithm>
#include <cerrno>

#include "TarnwellCore/IPC/IPCTransportError.h"
#include "TarnwellCore/Support/Error.h"
#include "TarnwellCore/Support/Sleep.h"
#include "TarnwellMCP/Backend/IPCBackendError.h"

namespace tarnwell::mcp {

namespace {

bool isRejectedPath(const IPCTransportError& error) {
    return error.errorCase() == IPCTransportError::Case::socketPathTooLong ||
           error.errorCase() == IPCTransportError::Case::invalidSocketPath;
}

}  // namespace

IPCBackend::IPCBackend(std::string socketPath, std::chrono::milliseconds connectTimeout,
                       std::chrono::milliseconds maxReconnectDelay, LaunchApp launchApp)
    : socketPath_(std::move(socketPath)),
      connectTimeout_(connectTimeout),
      maxReconnectDelay_(maxReconnectDelay),
      launchApp_(std::move(launchApp)),
      pushes_(std::make_shared<Channel<IPCPush>>()),
      jobs_("mcp-backend", maxJobs) {}

IPCBackend::~IPCBackend() {
    close();
}

void IPCBackend::start(std::stop_token stop) {
    // Nothing else runs yet, so the first connection is made right here rather than on a thread started
    // only to be waited for.
    connectedClient(stop, true);
}

JSONValue IPCBackend::request(IPCMethod method, const JSONValue& params, std::stop_token stop) {
    const std::string name(ipcMethodName(method));
    wantForwarding();
    std::shared_ptr<IPCClient> client = connectedClient(stop);
    // A connection that ended while nothing watched it yet is noticed here, before anything is sent on it,
    // as the forwarding thread would have noticed it when it ended.
    while (client->isClosed()) {
        clientDidDisconnect(client);
        client = connectedClient(stop);
    }
    try {
        return client->call(name, params, stop);
    } catch (const IPCTransportError& error) {
        if (error.errorCase() != IPCTransportError::Case::disconnected) throw;
    }
    clientDidDisconnect(client);
    if (ipcMethodInfo(method).retry != IPCRetry::safe) throw IPCBackendError::interrupted(method);
    return connectedClient(stop)->call(name, params, stop);
}

std::shared_ptr<Channel<IPCPush>> IPCBackend::pushes() {
    wantForwarding();
    return pushes_;
}

void IPCBackend::wantForwarding() {
    std::lock_guard lock(mutex_);
    state_.forwardingWanted = true;
    forwardCurrentClient();
}

void IPCBackend::forwardCurrentClient() {
    if (!state_.client || state_.clientForwarded || !state_.forwardingWanted || state_.isClosed) return;
    // Ends when the connection does, or when the backend closes. Should no thread be had, the next request
    // tries again, and until then notices a lost connection itself.
    state_.clientForwarded = jobs_.submit(
        "mcp-pushes", [this, client = state_.client](std::stop_token stop) { forwardPushes(client, stop); });
}

void IPCBackend::close() {
    std::shared_ptr<IPCClient> client;
    std::shared_ptr<Attempt> attempt;
    {
        std::lock_guard lock(mutex_);
        state_.isClosed = true;
        attempt = std::move(state_.launchingAttempt);
        state_.launchingAttempt.reset();
        if (attempt) attempt->stop.request_stop();
        stopReconnecting();
        client = std::move(state_.client);
        state_.client.reset();
        pushes_->close();
    }
    // Its callers need not wait for the attempt to notice the stop, and an attempt still queued never runs.
    if (attempt) attempt->outcome.resolve(Outcome{nullptr, Failure(IPCBackendError::closed())});
    if (client) client->close();
    // The forwarders see the stop, as does anything else still running, and are waited for.
    jobs_.stopAll();
}

std::shared_ptr<IPCClient> IPCBackend::connectedClient(std::stop_token stop, bool attemptHere) {
    std::shared_ptr<Attempt> attempt;
    bool runHere = false;
    {
        std::lock_guard lock(mutex_);
        if (state_.isClosed) throw IPCBackendError::closed();
        if (state_.client) return state_.client;
        if (!state_.launchingAttempt) {
            attempt = std::make_shared<Attempt>();
            state_.launchingAttempt = attempt;
            runHere = attemptHere;
            if (!runHere && !jobs_.submit("mcp-connect", [this, attempt](std::stop_token jobStop) {
                    std::stop_callback closing(jobStop, [&attempt] { attempt->stop.request_stop(); });
                    runAttempt(attempt);
                })) {
                state_.launchingAttempt.reset();
                throw IPCTransportError::system("thread", socketPath_, EAGAIN);
            }
        } else {
            attempt = state_.launchingAttempt;
        }
    }
    if (runHere) {
        std::stop_callback forwardStop(stop, [&attempt] { attempt->stop.request_stop(); });
        runAttempt(attempt);
    }

    // A caller that gives up does not end the shared attempt: others may still be waiting for it.
    std::optional<Outcome> outcome = attempt->outcome.wait(stop);
    if (!outcome) throw Cancelled();
    {
        std::lock_guard lock(mutex_);
        if (state_.isClosed) throw IPCBackendError::closed();
        if (state_.client) return state_.client;
    }
    if (outcome->failure) std::visit([](const auto& failure) { throw failure; }, *outcome->failure);
    return outcome->client;
}

void IPCBackend::runAttempt(const std::shared_ptr<Attempt>& attempt) {
    Outcome outcome;
    try {
        outcome.client = connectLaunchingIfNeeded(attempt->stop.get_token());
    } catch (const IPCBackendError& error) {
        outcome.failure = error;
    } catch (const IPCTransportError& error) {
        outcome.failure = error;
    } catch (const Cancelled& error) {
        outcome.failure = error;
    } catch (const std::exception& error) {
        outcome.failure = Error(error.what());
    }
    {
        std::lock_guard lock(mutex_);
        if (state_.launchingAttempt == attempt) state_.launchingAttempt.reset();
    }
    attempt->outcome.resolve(std::move(outcome));
}

void IPCBackend::throwStopped() {
    std::lock_guard lock(mutex_);
    if (state_.isClosed) throw IPCBackendError::closed();
    throw Cancelled();
}

std::shared_ptr<IPCClient> IPCBackend::connectLaunchingIfNeeded(std::stop_token stop) {
    const auto deadline = std::chrono::steady_clock::now() + connectTimeout_;
    auto pause = firstPause;
    bool launched = false;
    for (;;) {
        if (stop.stop_requested()) throwStopped();
        {
            std::lock_guard lock(mutex_);
            if (state_.isClosed) throw IPCBackendError::closed();
            if (state_.client) return state_.client;
        }

        auto remaining = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                         std::chrono::steady_clock::now());
        };
        std::string lastError;
        try {
            auto timeout = std::clamp(remaining(), std::chrono::milliseconds(0), singleConnectTimeout);
            auto adopted = adopt(IPCClient::connect(socketPath_, timeout));
            if (adopted) return adopted;
            throwStopped();
        } catch (const IPCTransportError& error) {
            if (isRejectedPath(error)) throw;
            lastError = error.what();
        } catch (const IPCBackendError&) {
            throw;
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& error) {
            lastError = error.what();
        }

        {
            std::lock_guard lock(mutex_);
            if (state_.client) return state_.client;
        }
        // An attempt stopped while it was connecting starts nothing.
        if (stop.stop_requested()) throwStopped();
        if (!launched) launchApp_();
        auto left = remaining();
        if (left <= std::chrono::milliseconds(0)) {
            throw IPCBackendError::appUnavailable(socketPath_, connectTimeout_, lastError);
        }
        sleepFor(std::min(left, pause), stop);
        pause = std::min(pause * 2, maxAttemptPause);
        launched = true;
    }
}

std::shared_ptr<IPCClient> IPCBackend::adopt(std::shared_ptr<IPCClient> newClient) {
    {
        std::lock_guard lock(mutex_);
        if (!state_.client && !state_.isClosed) {
            state_.client = newClient;
            stopReconnecting();
            // Queued under the lock, so it precedes every push the new connection's forwarder passes on.
            if (state_.hasConnected)
                pushes_->push(IPCPush{std::string(MCPBackendTopic::reconnected), nullptr});
            state_.hasConnected = true;
            state_.clientForwarded = false;
            forwardCurrentClient();
            return newClient;
        }
    }
    newClient->close();
    std::lock_guard lock(mutex_);
    return state_.client;
}

void IPCBackend::forwardPushes(const std::shared_ptr<IPCClient>& client, std::stop_token stop) {
    while (auto push = client->nextPush(stop)) pushes_->push(std::move(*push));
    if (!stop.stop_requested()) clientDidDisconnect(client);
}

void IPCBackend::clientDidDisconnect(const std::shared_ptr<IPCClient>& client) {
    std::lock_guard lock(mutex_);
    if (!state_.client || state_.client != client) return;
    state_.client.reset();
    if (state_.isClosed || state_.reconnect) return;
    // Stopped alone by the connection it or a request makes, or with every job by close(). Should no thread
    // be had, the next request connects instead.
    std::stop_source own;
    if (jobs_.submit("mcp-reconnect", [this, own](std::stop_token stop) {
            std::stop_source loop = own;
            std::stop_callback closing(stop, [&loop] { loop.request_stop(); });
            reconnectLoop(loop.get_token());
        })) {
        state_.reconnect = std::move(own);
    }
}

void IPCBackend::reconnectLoop(std::stop_token stop) {
    auto pause = firstPause;
    while (!stop.stop_requested()) {
        {
            std::lock_guard lock(mutex_);
            if (state_.isClosed || state_.client) return;
        }
        try {
            adopt(IPCClient::connect(socketPath_, singleConnectTimeout));
            return;
        } catch (const std::exception&) {
            // Any failure, a bad path included, just waits for the next try.
        }
        if (!sleepFor(pause, stop)) return;
        pause = std::min(pause * 2, maxReconnectDelay_);
    }
}

void IPCBackend::stopReconnecting() {
    if (state_.reconnect) state_.reconnect->request_stop();
    state_.reconnect.reset();
}

}  // namespace tarnwell::mcp
