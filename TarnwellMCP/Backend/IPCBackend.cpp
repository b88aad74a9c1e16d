#include "TarnwellMCP/Backend/IPCBackend.h"

#include <algorithm>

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
      pushes_(std::make_shared<Channel<IPCPush>>()) {}

IPCBackend::~IPCBackend() {
    close();
    std::map<TaskID, Task> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks = std::move(state_.tasks);
    }
    // Task destructors stop and join; every thread ends soon once the backend is closed.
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
    std::vector<Task> finished;
    std::lock_guard lock(mutex_);
    if (state_.forwardingWanted) return;
    state_.forwardingWanted = true;
    forwardCurrentClient(finished);
    // `finished` is destroyed after the lock is released: locals go in reverse order of declaration.
}

void IPCBackend::forwardCurrentClient(std::vector<Task>& finished) {
    if (!state_.client || state_.clientForwarded || !state_.forwardingWanted || state_.isClosed) return;
    state_.clientForwarded = true;
    startTask(
        "mcp-pushes", [this, client = state_.client](std::stop_token stop) { forwardPushes(client, stop); },
        finished);
}

void IPCBackend::close() {
    std::shared_ptr<IPCClient> client;
    {
        std::lock_guard lock(mutex_);
        state_.isClosed = true;
        if (state_.launchingAttempt) state_.launchingAttempt->stop.request_stop();
        state_.launchingAttempt.reset();
        requestStop(state_.reconnect);
        state_.reconnect.reset();
        client = std::move(state_.client);
        state_.client.reset();
        pushes_->close();
    }
    if (client) client->close();
}

std::shared_ptr<IPCClient> IPCBackend::connectedClient(std::stop_token stop, bool attemptHere) {
    std::shared_ptr<Attempt> attempt;
    bool runHere = false;
    std::vector<Task> finished;
    {
        std::lock_guard lock(mutex_);
        if (state_.isClosed) throw IPCBackendError::closed();
        if (state_.client) return state_.client;
        if (!state_.launchingAttempt) {
            attempt = std::make_shared<Attempt>();
            state_.launchingAttempt = attempt;
            runHere = attemptHere;
            if (!runHere) {
                startTask(
                    "mcp-connect", [this, attempt](std::stop_token) { runAttempt(attempt); }, finished);
            }
        } else {
            attempt = state_.launchingAttempt;
        }
    }
    finished.clear();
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
    std::vector<Task> finished;
    {
        std::lock_guard lock(mutex_);
        if (!state_.client && !state_.isClosed) {
            state_.client = newClient;
            requestStop(state_.reconnect);
            state_.reconnect.reset();
            // Queued under the lock, so it precedes every push the new connection's forwarder passes on.
            if (state_.hasConnected)
                pushes_->push(IPCPush{std::string(MCPBackendTopic::reconnected), nullptr});
            state_.hasConnected = true;
            state_.clientForwarded = false;
            forwardCurrentClient(finished);
            return newClient;
        }
    }
    finished.clear();
    newClient->close();
    std::lock_guard lock(mutex_);
    return state_.client;
}

void IPCBackend::forwardPushes(const std::shared_ptr<IPCClient>& client, std::stop_token stop) {
    while (auto push = client->nextPush(stop)) pushes_->push(std::move(*push));
    if (!stop.stop_requested()) clientDidDisconnect(client);
}

void IPCBackend::clientDidDisconnect(const std::shared_ptr<IPCClient>& client) {
    std::vector<Task> finished;
    std::lock_guard lock(mutex_);
    if (!state_.client || state_.client != client) return;
    state_.client.reset();
    if (state_.isClosed || state_.reconnect) return;
    state_.reconnect = startTask(
        "mcp-reconnect", [this](std::stop_token stop) { reconnectLoop(stop); }, finished);
    // `finished` is destroyed after the lock is released: locals go in reverse order of declaration.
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

IPCBackend::TaskID IPCBackend::startTask(std::string name, Task::Function function,
                                         std::vector<Task>& finished) {
    for (auto it = state_.tasks.begin(); it != state_.tasks.end();) {
        if (it->second.isFinished()) {
            finished.push_back(std::move(it->second));
            it = state_.tasks.erase(it);
        } else {
            ++it;
        }
    }
    TaskID id = state_.nextTaskID++;
    state_.tasks.emplace(id, Task(std::move(name), std::move(function)));
    return id;
}

void IPCBackend::requestStop(std::optional<TaskID> task) {
    if (!task) return;
    auto found = state_.tasks.find(*task);
    if (found != state_.tasks.end()) found->second.requestStop();
}

}  // namespace tarnwell::mcp
