#include <gtest/gtest.h>

#include <stop_token>

#include "TarnwellCore/IPCServer/WatchDelivery.h"
#include "tests/TarnwellCore/IPC/WatchIPCHandlerFixture.h"

namespace tarnwell::testing {
namespace {

using Sent = RecordingPush::Sent;
constexpr IPCConnectionID one{1};
constexpr IPCConnectionID two{2};

TEST(WatchSubscriptionsTest, CallsClosesAndSubscriptions) {
    WatchSubscriptions subscriptions;
    // A connection that closes with no call in progress never enters `closed`.
    subscriptions.connectionClosed(one);
    EXPECT_TRUE(subscriptions.snapshot().closed.empty());

    subscriptions.beginCall(two);
    subscriptions.beginCall(two);
    subscriptions.connectionClosed(two);
    EXPECT_EQ(subscriptions.subscribe(two, {"a"}, 5), std::nullopt);
    subscriptions.endCall(two);
    EXPECT_EQ(subscriptions.snapshot().closed, std::set<IPCConnectionID>{two});
    subscriptions.endCall(two);
    EXPECT_EQ(subscriptions.snapshot(), WatchSubscriptions::State{});
    // An end without a begin only leaves `closed`.
    subscriptions.endCall(one);
    EXPECT_EQ(subscriptions.snapshot(), WatchSubscriptions::State{});

    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_EQ(subscriptions.subscribe(one, {"a"}, 5, cancelled.get_token()), std::nullopt);

    EXPECT_EQ(subscriptions.subscribe(one, {"a", "b"}, 5), (WatchIDs{"a", "b"}));
    EXPECT_EQ(subscriptions.subscribe(one, {"a", "c"}, 9), (WatchIDs{"c"}));
    EXPECT_EQ(subscriptions.snapshot().byConnection.at(one).at("a"), 5);
    EXPECT_EQ(subscriptions.subscribe(two, {}, 9), WatchIDs{});
    EXPECT_FALSE(subscriptions.snapshot().byConnection.contains(two));
    subscriptions.subscribe(two, {"b"}, 7);

    WatchEvent event;
    event.watchID = "b";
    event.seq = 6;
    auto split = subscriptions.subscribers(event);
    EXPECT_EQ(split.served, std::vector<IPCConnectionID>{two});
    EXPECT_EQ(split.pending, std::vector<IPCConnectionID>{one});
    EXPECT_EQ(subscriptions.claimDelivery(event), std::vector<IPCConnectionID>{one});
    EXPECT_TRUE(subscriptions.claimDelivery(event).empty());

    subscriptions.prune({"a"});
    EXPECT_FALSE(subscriptions.snapshot().byConnection.contains(two));
    EXPECT_EQ(subscriptions.snapshot().byConnection.at(one).size(), 1u);
}

class WatchIPCHandlerDeliveryTest : public WatchIPCHandlerFixture {
  protected:
    // Watches A and B with undelivered events 1-3 of A, 4 of B and a delivered 5 of A.
    void SetUp() override {
        WatchIPCHandlerFixture::SetUp();
        watchA_ = makeWatch("w_a", githubKey(1));
        watchB_ = makeWatch("w_b", githubKey(2));
        WatchStoreState state;
        state.watches = {watchA_, watchB_};
        state.events = {makeEvent(1, watchA_), makeEvent(2, watchA_), makeEvent(3, watchA_),
                        makeEvent(4, watchB_), makeEvent(5, watchA_, Date{1})};
        state.lastSeq = 5;
        storeState(state);
    }

    JSONValue subscribe(std::vector<std::string> ids, IPCConnectionID connection = one) {
        JSONValue::Array array(ids.begin(), ids.end());
        return call("subscribe", JSONValue::object({{"watch_ids", JSONValue(array)}}), connection);
    }

    std::int64_t resend(std::vector<std::int64_t> seqs) {
        JSONValue::Array array(seqs.begin(), seqs.end());
        return *call("resend", JSONValue::object({{"seqs", JSONValue(array)}}))
                    .find("connections")
                    ->intValue();
    }

    Watch watchA_;
    Watch watchB_;
};

TEST_F(WatchIPCHandlerDeliveryTest, SubscribeReplaysTheBacklogOfNewlySubscribedWatchesOnce) {
    EXPECT_EQ(subscribe({"w_a", "w_nope"}), JSONValue::object({{"ok", true}}));
    EXPECT_EQ(pushes_.sent(), (std::vector<Sent>{{"event", 1, one}, {"event", 2, one}, {"event", 3, one}}));
    for (std::int64_t seq : {1, 2, 3}) EXPECT_TRUE(storedEvent(seq)->deliveredAt.has_value());
    EXPECT_FALSE(storedEvent(4)->deliveredAt.has_value());
    EXPECT_EQ(handler().subscriptions()->snapshot().byConnection.at(one),
              (std::map<std::string, std::int64_t>{{"w_a", 5}}));

    // Subscribing again replays nothing and keeps the mark.
    pushes_.clear();
    subscribe({"w_a"});
    EXPECT_TRUE(pushes_.sent().empty());
    // A watch call for a pull request already subscribed pushes nothing either.
    forge_->setPullRequest(makePullRequest(githubKey(1)));
    call("watch", JSONValue::object({{"url", urlOf(githubKey(1))}}));
    EXPECT_TRUE(pushes_.sent().empty());
    EXPECT_EQ(subscribe({}), JSONValue::object({{"ok", true}}));
}

TEST_F(WatchIPCHandlerDeliveryTest, LiveEventsReachSubscribersOnceAndUnsubscribedOnesWait) {
    subscribe({"w_a"});
    pushes_.clear();
    const auto live = appendEvent(watchA_);
    EXPECT_EQ(pushes_.waitFor(1), (std::vector<Sent>{{"event", live.seq, one}}));
    EXPECT_EQ(handler().subscriptions()->snapshot().byConnection.at(one).at("w_a"), live.seq);

    // An event of a watch nobody subscribes to stays undelivered until the first subscriber replays it.
    const auto waiting = appendEvent(watchB_);
    appendEvent(watchA_);
    pushes_.waitFor(2);
    EXPECT_FALSE(storedEvent(waiting.seq)->deliveredAt.has_value());
    EXPECT_TRUE(storedEvent(live.seq)->deliveredAt.has_value());
    pushes_.clear();
    subscribe({"w_b"}, two);
    EXPECT_EQ(pushes_.sent(), (std::vector<Sent>{{"event", 4, two}, {"event", waiting.seq, two}}));
}

TEST_F(WatchIPCHandlerDeliveryTest, ALiveEventPushedIntoAClosedConnectionStaysUndelivered) {
    subscribe({"w_a"});
    pushes_.close(one);
    const auto lost = appendEvent(watchA_);
    // The listener handles changes in order: once the next event reached connection two, `lost` was done.
    subscribe({"w_b"}, two);
    pushes_.clear();
    const auto marker = appendEvent(watchB_);
    EXPECT_EQ(pushes_.waitFor(1), (std::vector<Sent>{{"event", marker.seq, two}}));
    EXPECT_FALSE(storedEvent(lost.seq)->deliveredAt.has_value());

    // So the next connection that subscribes to its watch gets it by replay.
    pushes_.clear();
    subscribe({"w_a"}, IPCConnectionID{3});
    EXPECT_EQ(pushes_.sent(), (std::vector<Sent>{{"event", lost.seq, IPCConnectionID{3}}}));
}

TEST_F(WatchIPCHandlerDeliveryTest, ReplayIntoAClosedConnectionStampsNothing) {
    pushes_.close(one);
    subscribe({"w_a"});
    for (std::int64_t seq : {1, 2, 3}) EXPECT_FALSE(storedEvent(seq)->deliveredAt.has_value());
}

TEST_F(WatchIPCHandlerDeliveryTest, AConnectionThatClosedDuringItsCallSubscribesNothing) {
    auto& subscriptions = *handler().subscriptions();
    subscriptions.beginCall(one);  // stands for the call that is waiting for the engine
    handler().connectionClosed(one);
    subscribe({"w_a"});
    EXPECT_TRUE(pushes_.sent().empty());
    EXPECT_FALSE(subscriptions.snapshot().byConnection.contains(one));
    subscriptions.endCall(one);
    EXPECT_EQ(subscriptions.snapshot(), WatchSubscriptions::State{});
}

TEST_F(WatchIPCHandlerDeliveryTest, ResendReachesServedConnectionsOrFlagsForTheNextSubscriber) {
    // No connection: nothing pushed, delivery cleared, flag set.
    EXPECT_EQ(resend({5}), 0);
    EXPECT_TRUE(pushes_.sent().empty());
    EXPECT_FALSE(storedEvent(5)->deliveredAt.has_value());
    EXPECT_TRUE(storedEvent(5)->resendRequested);
    EXPECT_EQ(resend({}), 0);
    EXPECT_EQ(resend({99}), 0);

    // The next subscriber gets it with the "resend" topic, after which it is delivered and unflagged.
    subscribe({"w_a"});
    EXPECT_EQ(
        pushes_.sent(),
        (std::vector<Sent>{{"event", 1, one}, {"event", 2, one}, {"event", 3, one}, {"resend", 5, one}}));
    EXPECT_TRUE(storedEvent(5)->deliveredAt.has_value());
    EXPECT_FALSE(storedEvent(5)->resendRequested);

    // Two events of one watch to one connection count one connection.
    pushes_.clear();
    clock_->advance(std::chrono::seconds(60));
    EXPECT_EQ(resend({1, 2}), 1);
    EXPECT_EQ(pushes_.sent(), (std::vector<Sent>{{"resend", 1, one}, {"resend", 2, one}}));
    EXPECT_EQ(storedEvent(1)->deliveredAt, clock_->now());
    EXPECT_FALSE(storedEvent(1)->resendRequested);

    // A connection that closed takes nothing: the event waits, flagged.
    pushes_.clear();
    pushes_.close(one);
    EXPECT_EQ(resend({3}), 0);
    EXPECT_TRUE(storedEvent(3)->resendRequested);
    EXPECT_FALSE(storedEvent(3)->deliveredAt.has_value());
}

TEST_F(WatchIPCHandlerDeliveryTest, UnwatchPrunesSubscriptions) {
    subscribe({"w_a", "w_b"});
    subscribe({"w_b"}, two);
    call("unwatch", JSONValue::object({{"ref", "w_b"}}));
    // The listener prunes on the watch list change; a later event shows it got there.
    pushes_.clear();
    const auto marker = appendEvent(watchA_);
    pushes_.waitFor(1);
    EXPECT_EQ(pushes_.sent(), (std::vector<Sent>{{"event", marker.seq, one}}));
    const auto state = handler().subscriptions()->snapshot();
    EXPECT_FALSE(state.byConnection.contains(two));
    EXPECT_EQ(state.byConnection.at(one).count("w_b"), 0u);
}

}  // namespace
}  // namespace tarnwell::testing
