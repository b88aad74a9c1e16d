#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "IPCServerHarness.h"
#include "TarnwellCore/IPC/IPCPaths.h"
#include "TarnwellCore/JSON/JSONWriter.h"
#include "tests/TarnwellCore/IPC/WatchIPCHandlerFixture.h"

namespace tarnwell::testing {
namespace {

// The app's handler behind a real server plus "hold", which keeps the server's only quick worker busy
// until `release`: a call answered meanwhile was answered by the I/O thread.
class HoldingHandler : public IPCHandler {
  public:
    explicit HoldingHandler(std::shared_ptr<WatchIPCHandler> inner) : inner_(std::move(inner)) {}

    JSONValue handle(const std::string& method, const JSONValue& params, IPCConnectionID connection,
                     std::stop_token stop) override {
        if (method != "hold") return inner_->handle(method, params, connection, stop);
        std::unique_lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, stop, [&] { return released_; });
        return "held";
    }
    IPCLane lane(const std::string& method) const override {
        return method == "hold" ? IPCLane::quick : inner_->lane(method);
    }
    std::optional<JSONValue> handleAtOnce(const std::string& method, const JSONValue& params,
                                          IPCConnectionID connection, std::stop_token stop) override {
        return inner_->handleAtOnce(method, params, connection, stop);
    }

    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return held_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

  private:
    const std::shared_ptr<WatchIPCHandler> inner_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool held_ = false;
    bool released_ = false;
};

// Reads lines of one connection: pushes and responses as they come.
struct Peer : RawClient {
    using RawClient::RawClient;
    IPCEnvelope next() {
        auto line = testing::readLine(descriptor, pending);
        if (!line) throw std::runtime_error("connection ended");
        return IPCEnvelope::decodeLine(*line);
    }
    IPCResponse response() { return std::get<IPCResponse>(next().message); }
};

JSONValue idsParams(const std::vector<std::string>& ids) {
    JSONValue::Array array(ids.begin(), ids.end());
    return JSONValue::object({{"watch_ids", JSONValue(array)}});
}

std::vector<std::int64_t> eventSeqs(const JSONValue& result) {
    std::vector<std::int64_t> seqs;
    for (const auto& event : *result.find("events")->arrayValue()) seqs.push_back(*event.find("seq")->intValue());
    return seqs;
}

bool isDelivered(const JSONValue& result, std::size_t index) {
    return !result.find("events")->arrayValue()->at(index).find("deliveredAt")->isNull();
}

// Watch A with its event 1 delivered, watch B with its event 2 not, served over a socket whose server has
// one quick worker.
class WatchIPCHandlerSocketTest : public WatchIPCHandlerFixture {
  protected:
    void SetUp() override {
        WatchIPCHandlerFixture::SetUp();
        WatchStoreState state;
        state.watches = {watchA_, watchB_};
        state.events = {makeEvent(1, watchA_, Date{1}), makeEvent(2, watchB_)};
        state.lastSeq = 2;
        storeState(state);

        engine();
        inner_ = std::make_shared<WatchIPCHandler>(
            engine_, nullptr,
            [this](const IPCPush& push, IPCConnectionID to) {
                auto* server = server_.load();
                return server != nullptr && server->push(push.topic, push.payload, to);
            });
        holding_ = std::make_shared<HoldingHandler>(inner_);
        IPCServer::Options options;
        options.quickWorkers = 1;
        socketPath_ = directory_.path().string() + "/tarnwell.sock";
        ownedServer_ = std::make_unique<IPCServer>(socketPath_, holding_, options);
        ownedServer_->setOnDisconnect([inner = inner_](IPCConnectionID id) { inner->connectionClosed(id); });
        server_ = ownedServer_.get();
        ownedServer_->start();
    }

    void TearDown() override {
        server_ = nullptr;
        ownedServer_.reset();
        holder_.reset();
        // The engine goes with the last of these, saving what is left before its directory is removed.
        holding_.reset();
        inner_.reset();
        WatchIPCHandlerFixture::TearDown();
    }

    // Keeps the quick worker busy through a connection of its own.
    void holdTheWorker() {
        holder_ = std::make_unique<Peer>(socketPath_);
        holder_->send(requestLine(100, "hold"));
        ASSERT_TRUE(holding_->waitUntilHeld());
    }

    const Watch watchA_ = makeWatch("w_a", githubKey(1));
    const Watch watchB_ = makeWatch("w_b", githubKey(2));
    TemporaryDirectory directory_;
    std::string socketPath_;
    std::shared_ptr<WatchIPCHandler> inner_;
    std::shared_ptr<HoldingHandler> holding_;
    std::atomic<IPCServer*> server_{nullptr};
    std::unique_ptr<IPCServer> ownedServer_;
    std::unique_ptr<Peer> holder_;
};

TEST_F(WatchIPCHandlerSocketTest, EventsAndSubscribeThatNeedNoSaveAreAnsweredWhileTheWorkerIsBusy) {
    holdTheWorker();
    Peer agent(socketPath_);
    agent.send(requestLine(1, "events", idsParams({"w_a"})));
    const auto events = agent.response();
    EXPECT_EQ(events.id, 1);
    ASSERT_TRUE(events.result) << (events.error ? events.error->message() : "");
    EXPECT_EQ(eventSeqs(*events.result), std::vector<std::int64_t>{1});
    EXPECT_EQ(*events.result->find("latest_seq")->intValue(), 2);
    // The same answer as the call a worker makes.
    EXPECT_EQ(*events.result, inner_->handle("events", idsParams({"w_a"}), IPCConnectionID{99}, {}));

    agent.send(requestLine(2, "subscribe", idsParams({"w_a", "w_gone"})));
    EXPECT_EQ(agent.response(), (IPCResponse{2, JSONValue::object({{"ok", true}}), std::nullopt}));
    agent.send(requestLine(3, "subscribe", JSONValue::object({})));
    const auto missing = agent.response();
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->code(), -32602);

    // The subscription holds: a new event of A reaches the agent.
    engine().isolated([&](WatchEngine::Isolated& access) {
        access.commitEvents({makeEvent(0, watchA_)});
    });
    const auto pushed = agent.next();
    const auto* push = std::get_if<IPCPush>(&pushed.message);
    ASSERT_TRUE(push);
    EXPECT_EQ(push->topic, "event");
    EXPECT_EQ(*push->payload.find("seq")->intValue(), 3);
    holding_->release();
    EXPECT_EQ(holder_->response().result, JSONValue("held"));
}

// "events" names an unknown watch or a negative sequence number as every other method does, whichever
// thread answers it.
TEST_F(WatchIPCHandlerSocketTest, EventsRefusesUnknownWatchesAndNegativeSequenceNumbers) {
    Peer agent(socketPath_);
    struct Case {
        JSONValue params;
        std::int64_t code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {idsParams({"w_gone"}), 1, "No watch matches “w_gone”."},
        {idsParams({"w_a", "w_b", "w_x"}), 1, "No watch matches “w_x”."},
        {JSONValue::object({{"after", -1}}), -32602, "Param “after” must be 0 or more."},
        {JSONValue::object({{"after", -1}, {"watch_ids", JSONValue::array({"w_a"})}}), -32602,
         "Param “after” must be 0 or more."},
    };
    std::int64_t id = 0;
    for (const auto& testCase : cases) {
        agent.send(requestLine(++id, "events", testCase.params));
        const auto response = agent.response();
        EXPECT_EQ(response.id, id);
        ASSERT_TRUE(response.error) << writeJSON(testCase.params, JSONStyle::ipcLine);
        EXPECT_EQ(*response.error, IPCError(testCase.code, testCase.message));
    }
    // Known ids and "after": 0 are served as before, nothing of the failed calls delivered.
    agent.send(requestLine(++id, "events",
                           JSONValue::object({{"after", 0}, {"watch_ids", JSONValue::array({"w_a"})}})));
    const auto served = agent.response();
    ASSERT_TRUE(served.result);
    EXPECT_EQ(eventSeqs(*served.result), std::vector<std::int64_t>{1});
    EXPECT_FALSE(storedState().events.at(1).deliveredAt.has_value());
}

TEST_F(WatchIPCHandlerSocketTest, CallsThatWouldSaveWaitForAWorkerAndKeepTheirEffects) {
    holdTheWorker();
    Peer agent(socketPath_);
    // Event 2 is undelivered: handing it out marks it, and a replay of watch B would push and mark it.
    agent.send(requestLine(1, "events", idsParams({"w_b"})));
    agent.send(requestLine(2, "subscribe", idsParams({"w_b"})));
    // "list" is answered as it arrives, so it overtakes both while the worker is held.
    agent.send(requestLine(3, "list"));
    EXPECT_EQ(agent.response().id, 3);

    holding_->release();
    EXPECT_EQ(holder_->response().result, JSONValue("held"));
    const auto events = agent.response();
    EXPECT_EQ(events.id, 1);
    ASSERT_TRUE(events.result);
    EXPECT_EQ(eventSeqs(*events.result), std::vector<std::int64_t>{2});
    EXPECT_FALSE(isDelivered(*events.result, 0));
    // The events call delivered event 2, so the subscription replays nothing.
    EXPECT_EQ(agent.response(), (IPCResponse{2, JSONValue::object({{"ok", true}}), std::nullopt}));
    EXPECT_TRUE(storedState().events.at(1).deliveredAt.has_value());

    // Nothing left to save: answered at once, with the stamp.
    agent.send(requestLine(4, "events", idsParams({"w_b"})));
    const auto again = agent.response();
    ASSERT_TRUE(again.result);
    EXPECT_TRUE(isDelivered(*again.result, 0));
}

TEST_F(WatchIPCHandlerSocketTest, ASubscriptionWithABacklogReplaysItBeforeItsAnswer) {
    Peer agent(socketPath_);
    agent.send(requestLine(1, "subscribe", idsParams({"w_b"})));
    const auto replayed = agent.next();
    const auto* push = std::get_if<IPCPush>(&replayed.message);
    ASSERT_TRUE(push);
    EXPECT_EQ(*push->payload.find("seq")->intValue(), 2);
    EXPECT_EQ(agent.response(), (IPCResponse{1, JSONValue::object({{"ok", true}}), std::nullopt}));
    EXPECT_TRUE(storedState().events.at(1).deliveredAt.has_value());
}

}  // namespace
}  // namespace tarnwell::testing
