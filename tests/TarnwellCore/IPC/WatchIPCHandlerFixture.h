#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "TarnwellCore/IPC/IPCError.h"
#include "TarnwellCore/IPCServer/WatchIPCHandler.h"
#include "tests/TarnwellCore/Watch/WatchEngineFixture.h"

namespace tarnwell::testing {

// Records every push the handler makes; a connection in `closedConnections` refuses pushes the way a
// closed socket connection does.
class RecordingPush {
  public:
    struct Sent {
        std::string topic;
        std::int64_t seq = 0;
        IPCConnectionID connection;
        friend bool operator==(const Sent&, const Sent&) = default;
    };

    IPCPushFunction function() {
        return [this](const IPCPush& push, IPCConnectionID connection) {
            std::lock_guard lock(mutex_);
            if (closed_.contains(connection)) return false;
            sent_.push_back({push.topic, *push.payload.find("seq")->intValue(), connection});
            changed_.notify_all();
            return true;
        };
    }

    void close(IPCConnectionID connection) {
        std::lock_guard lock(mutex_);
        closed_.insert(connection);
    }

    std::vector<Sent> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }

    // Waits until `count` pushes were taken; the limit only keeps a broken test from hanging.
    std::vector<Sent> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return sent_.size() >= count; });
        return sent_;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Sent> sent_;
    std::set<IPCConnectionID> closed_;
};

// An engine over a temporary directory, a fake forge and a handler without a supervisor whose pushes are
// recorded.
class WatchIPCHandlerFixture : public WatchEngineFixture {
  protected:
    void TearDown() override {
        handler_.reset();
        WatchEngineFixture::TearDown();
    }

    WatchIPCHandler& handler() {
        if (!handler_) {
            engine();
            handler_ = std::make_shared<WatchIPCHandler>(engine_, nullptr, pushes_.function());
        }
        return *handler_;
    }

    JSONValue call(const std::string& method, const JSONValue& params, IPCConnectionID connection = {1}) {
        return handler().handle(method, params, connection, {});
    }

    IPCError callError(const std::string& method, const JSONValue& params, IPCConnectionID connection = {1}) {
        try {
            call(method, params, connection);
        } catch (const IPCError& error) {
            return error;
        }
        ADD_FAILURE() << method << " did not fail";
        return IPCError(0, "");
    }

    // Appends an event through the engine's commit path, as a poll does.
    WatchEvent appendEvent(const Watch& watch) {
        return engine().isolated([&](WatchEngine::Isolated& access) {
            auto next = access.state();
            const WatchEvent event = makeEvent(next.lastSeq + 1, watch);
            next.lastSeq = event.seq;
            next.events.push_back(event);
            access.commitState(next, {WatchChange::Event{event}});
            return event;
        });
    }

    std::optional<WatchEvent> storedEvent(std::int64_t seq) {
        for (const auto& event : engine().flushAndFilterEvents(std::nullopt, std::nullopt)) {
            if (event.seq == seq) return event;
        }
        return std::nullopt;
    }

    RecordingPush pushes_;
    std::shared_ptr<WatchIPCHandler> handler_;
};

}  // namespace tarnwell::testing
