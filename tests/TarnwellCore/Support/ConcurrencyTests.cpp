/*
 * Exercises the threading tools with real threads: guarded values, channels, broadcasting,
 * one-time results, interruptible sleeps, tasks and thread names. Most tests start a Task or a
 * group of jthreads, steer it with a stop request, a close or a OneShot used as a gate, and check
 * results once the threads have finished or handed them over. An inner scope around jthreads acts
 * as the joining point, since their destructors wait. Waits on tasks and results are mostly
 * bounded by awaitLimit.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TarnwellCore/Support/Broadcaster.h"
#include "TarnwellCore/Support/Cancellation.h"
#include "TarnwellCore/Support/Channel.h"
#include "TarnwellCore/Support/Guarded.h"
#include "TarnwellCore/Support/OneShot.h"
#include "TarnwellCore/Support/Sleep.h"
#include "TarnwellCore/Support/Task.h"
#include "TarnwellCore/Support/Thread.h"

namespace tarnwell {
namespace {

using namespace std::chrono_literals;

// Generous bound for awaiting another thread: reached only when the code under test is broken, so a
// fault fails the test instead of hanging it.
constexpr auto awaitLimit = 30s;

TEST(Guarded, UpdatesFromManyThreadsAreNotLost) {
    Guarded<std::vector<int>> values;
    {
        // Destroying the vector at the end of the scope joins all writers, so the 4 × 250 = 1000
        // entries are complete before they are counted.
        std::vector<std::jthread> writers;
        for (int t = 0; t < 4; ++t) {
            // The loop counter is captured by value, since it changes while the threads run.
            writers.emplace_back([&values, t] {
                for (int i = 0; i < 250; ++i) values.withLock([&](std::vector<int>& v) { v.push_back(t); });
            });
        }
    }
    EXPECT_EQ(values.get().size(), 1000u);
    values.set({7});
    EXPECT_EQ(values.withLock([](const std::vector<int>& v) { return v.front(); }), 7);
}

TEST(Channel, ClosingWakesAWaitingConsumerAfterItDrainsTheQueue) {
    Channel<int> channel;
    std::vector<int> received;
    bool sawEnd = false;
    Task consumer("consumer", [&](std::stop_token stop) {
        while (auto value = channel.pop(stop)) received.push_back(*value);
        sawEnd = true;
    });
    EXPECT_TRUE(channel.push(1));
    EXPECT_TRUE(channel.push(2));
    // Closing refuses new values but keeps those already queued: the consumer still gets 1 and 2,
    // and only then does its pop return empty and end the loop.
    channel.close();
    EXPECT_FALSE(channel.push(3));
    // received and sawEnd have no lock; they may be read only after the consumer has finished.
    ASSERT_TRUE(consumer.waitFor(awaitLimit));
    EXPECT_EQ(received, (std::vector<int>{1, 2}));
    EXPECT_TRUE(sawEnd);
    EXPECT_TRUE(channel.isClosed());
}

TEST(Channel, StopRequestWakesAWaitingPop) {
    // Declared before the task, which uses them by reference; locals are destroyed in reverse
    // order, so the task is stopped and joined before they go.
    Channel<std::string> channel;
    OneShot<bool> gotNothing;
    Task consumer("consumer",
                  [&](std::stop_token stop) { gotNothing.resolve(!channel.pop(stop).has_value()); });
    consumer.requestStop();
    EXPECT_EQ(gotNothing.waitFor(awaitLimit), true);
    // A stopped consumer gets nothing even when values are queued.
    std::stop_source stopped;
    stopped.request_stop();
    channel.push("queued");
    EXPECT_EQ(channel.pop(stopped.get_token()), std::nullopt);
    // tryPop takes no stop token, and the stopped pop has left the value in the queue.
    EXPECT_EQ(channel.tryPop(), "queued");
    EXPECT_EQ(channel.tryPop(), std::nullopt);
}

TEST(Channel, ManyProducersLoseNothingAndKeepEachProducersOrder) {
    Channel<std::pair<int, int>> channel;
    constexpr int producers = 4, perProducer = 500;
    {
        std::vector<std::jthread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&channel, p] {
                for (int i = 0; i < perProducer; ++i) channel.push({p, i});
            });
        }
    }
    // The draining loop below passes an empty token, so only a closed channel can end it; left
    // open, the last pop would wait for good.
    channel.close();
    std::vector<int> next(producers, 0);
    int count = 0;
    while (auto item = channel.pop({})) {
        // next holds, for each producer, the number due from it. Items of different producers may
        // mix, as in {2,0}, {0,0}, {2,1}, but each producer's own numbers must rise without a gap.
        EXPECT_EQ(item->second, next[item->first]++);
        ++count;
    }
    EXPECT_EQ(count, producers * perProducer);
}

TEST(Broadcaster, PrunesSubscribersThatWentAwayAndKeepsSending) {
    Broadcaster<int> broadcaster;
    auto kept = broadcaster.subscribe();
    auto dropped = broadcaster.subscribe();
    auto closed = broadcaster.subscribe();
    EXPECT_EQ(broadcaster.subscriberCount(), 3u);

    // The two ways for a subscriber to leave: letting go of its handle, or closing the channel
    // while still holding it. After the next send neither is counted, so 3 becomes 1.
    dropped.reset();
    closed->close();
    broadcaster.send(1);
    EXPECT_EQ(broadcaster.subscriberCount(), 1u);
    broadcaster.send(2);
    EXPECT_EQ(kept->tryPop(), 1);
    EXPECT_EQ(kept->tryPop(), 2);
    EXPECT_EQ(closed->tryPop(), std::nullopt);

    // Finishing closes the channels of the subscribers. Later sends reach nobody, and a late
    // subscriber gets a channel that is already closed and isn't counted, so its pop can't wait
    // forever.
    broadcaster.finish();
    EXPECT_TRUE(kept->isClosed());
    broadcaster.send(3);
    EXPECT_EQ(kept->pop({}), std::nullopt);
    EXPECT_TRUE(broadcaster.subscribe()->isClosed());
    EXPECT_EQ(broadcaster.subscriberCount(), 0u);
}

TEST(Broadcaster, EverySubscriberSeesConcurrentSendsInTheSameOrder) {
    Broadcaster<int> broadcaster;
    auto first = broadcaster.subscribe();
    auto second = broadcaster.subscribe();
    std::vector<int> fromConsumer;
    // The capture subscribes on this thread before any sender starts, so the consumer misses no
    // value however late its thread runs.
    Task consumer("consumer", [&, channel = broadcaster.subscribe()](std::stop_token stop) {
        while (auto value = channel->pop(stop)) fromConsumer.push_back(*value);
    });
    {
        std::vector<std::jthread> senders;
        for (int s = 0; s < 4; ++s) {
            senders.emplace_back([&broadcaster, s] {
                // The values are unique across senders, as s * 1000 + i with i below 200 never
                // overlaps, so equal lists prove equal order.
                for (int i = 0; i < 200; ++i) broadcaster.send(s * 1000 + i);
            });
        }
    }
    // Called after the senders are joined, so no value is cut off; it also ends the consumer's
    // loop once its queue is drained.
    broadcaster.finish();
    ASSERT_TRUE(consumer.waitFor(awaitLimit));
    std::vector<int> a, b;
    while (auto v = first->tryPop()) a.push_back(*v);
    while (auto v = second->tryPop()) b.push_back(*v);
    EXPECT_EQ(a.size(), 800u);
    // Which order the senders end up in is open; it only has to be the same for everyone.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, fromConsumer);
}

TEST(OneShot, FirstOutcomeWins) {
    OneShot<int> resolvedTwice;
    EXPECT_FALSE(resolvedTwice.isResolved());
    EXPECT_TRUE(resolvedTwice.resolve(1));
    EXPECT_FALSE(resolvedTwice.resolve(2));
    EXPECT_FALSE(resolvedTwice.fail(std::make_exception_ptr(std::runtime_error("late"))));
    EXPECT_TRUE(resolvedTwice.isResolved());
    // Waiting doesn't use up the value, so a second wait gives it again.
    EXPECT_EQ(resolvedTwice.wait(), 1);
    EXPECT_EQ(resolvedTwice.wait(), 1);

    OneShot<int> failedFirst;
    EXPECT_TRUE(failedFirst.fail(std::make_exception_ptr(std::runtime_error("boom"))));
    EXPECT_FALSE(failedFirst.resolve(3));
    // A stored failure is thrown to each caller that waits, with or without a time limit; a
    // resolve coming after it changes nothing.
    EXPECT_THROW(failedFirst.wait(), std::runtime_error);
    EXPECT_THROW(failedFirst.waitFor(1s), std::runtime_error);
}

TEST(OneShot, RacingResolversHaveExactlyOneWinnerAndEveryWaiterSeesIt) {
    auto shot = std::make_shared<OneShot<int>>();
    std::atomic<int> wins = 0;
    // Sized up front, so each waiter writes to its own element and the vector never reallocates
    // under them.
    std::vector<std::optional<int>> seen(3);
    {
        std::vector<std::jthread> threads;
        for (int w = 0; w < 3; ++w) threads.emplace_back([shot, &seen, w] { seen[w] = shot->wait(); });
        for (int r = 0; r < 4; ++r) {
            threads.emplace_back([shot, &wins, r] {
                if (shot->resolve(r)) ++wins;
            });
        }
    }
    // The threads are joined by now. Of the four resolvers just one may have been told it won,
    // whichever that was.
    EXPECT_EQ(wins, 1);
    const auto winner = shot->wait();
    ASSERT_TRUE(winner.has_value());
    for (const auto& value : seen) EXPECT_EQ(value, winner);
}

TEST(OneShot, WaitEndsEmptyOnStopOrTimeOut) {
    OneShot<int> never;
    OneShot<bool> stoppedEmpty;
    Task waiter("waiter", [&](std::stop_token stop) { stoppedEmpty.resolve(!never.wait(stop).has_value()); });
    // The stop may come before or during the wait; both must end it empty. Only the waiting ends,
    // and the OneShot itself stays unresolved.
    waiter.requestStop();
    EXPECT_EQ(stoppedEmpty.waitFor(awaitLimit), true);
    EXPECT_EQ(never.waitFor(1ms), std::nullopt);
    EXPECT_FALSE(never.isResolved());
}

TEST(Sleep, StopRequestCutsASleepShort) {
    OneShot<bool> slept;
    Task sleeper("sleeper", [&](std::stop_token stop) { slept.resolve(sleepFor(24h, stop)); });
    sleeper.requestStop();
    EXPECT_EQ(slept.waitFor(awaitLimit), false);

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(sleepUntil(std::chrono::steady_clock::now() + 24h, stopped.get_token()));
    EXPECT_TRUE(sleepFor(1ms, {}));
    // A deadline in the past counts as slept to the end, so the result is true.
    EXPECT_TRUE(sleepUntil(std::chrono::steady_clock::now() - 1s, {}));
}

TEST(Cancellation, ThrowIfStoppedThrowsCancelledOnlyOnceStopped) {
    std::stop_source source;
    EXPECT_NO_THROW(throwIfStopped(source.get_token()));
    source.request_stop();
    EXPECT_THROW(throwIfStopped(source.get_token()), Cancelled);
}

TEST(Task, CapturesAnEscapingExceptionAndTreatsCancelledAsANormalEnd) {
    Task failing("failing", [](std::stop_token) { throw std::runtime_error("broken"); });
    ASSERT_TRUE(failing.waitFor(awaitLimit));
    EXPECT_TRUE(failing.isFinished());
    ASSERT_TRUE(failing.error());
    EXPECT_THROW(std::rethrow_exception(failing.error()), std::runtime_error);
    EXPECT_FALSE(failing.wasCancelled());

    Task cancelled("cancelled", [](std::stop_token stop) {
        // The result can be ignored, because the next line turns the stop into a Cancelled
        // exception. The task takes that as a cancelled end and stores no error, unlike the
        // runtime_error above.
        sleepFor(24h, stop);
        throwIfStopped(stop);
    });
    // Has to come before join, which would otherwise wait out the 24 hours.
    cancelled.requestStop();
    cancelled.join();
    EXPECT_TRUE(cancelled.isFinished());
    EXPECT_FALSE(cancelled.error());
    EXPECT_TRUE(cancelled.wasCancelled());
}

TEST(Task, DestructorStopsAndJoins) {
    std::atomic<bool> sawStop = false;
    {
        Task looping("looping", [&](std::stop_token stop) {
            // A full sleep returns true and loops again, so only a stop request leads out of here.
            while (sleepFor(24h, stop)) {
            }
            sawStop = true;
        });
    }
    // Sure to be set only if the destructor both requested the stop and waited for the thread to
    // end.
    EXPECT_TRUE(sawStop);
}

TEST(Task, SeveralThreadsCanWaitForCompletion) {
    OneShot<bool> go;
    Task task("gated", [&](std::stop_token stop) { go.wait(stop); });
    std::atomic<int> finishedWaiters = 0;
    {
        std::vector<std::jthread> waiters;
        for (int i = 0; i < 3; ++i) {
            waiters.emplace_back([&] {
                if (task.waitFor(awaitLimit)) ++finishedWaiters;
            });
        }
        // Not a race: the task can't end before go is resolved, and nobody has asked it to stop.
        EXPECT_FALSE(task.isFinished());
        go.resolve(true);
    }
    EXPECT_EQ(finishedWaiters, 3);

    // A waiter's own stop request ends its wait without touching the task.
    Task endless("endless", [](std::stop_token stop) { sleepFor(24h, stop); });
    std::stop_source waiterStop;
    // Stopped up front, so the wait returns at once; false means that the waiter gave up, not that
    // the task ended. The task's destructor stops it at the end of the test.
    waiterStop.request_stop();
    EXPECT_FALSE(endless.wait(waiterStop.get_token()));
    EXPECT_FALSE(endless.isFinished());
}

// The owner holds the task, whose function holds the owner through keep, a cycle that only the
// function itself breaks. Destroying the Task there must not join, as a thread can't join itself.
TEST(Task, ReleasedFromItsOwnThreadDoesNotDeadlock) {
    struct Owner {
        Task task;
    };
    auto owner = std::make_shared<Owner>();
    auto go = std::make_shared<OneShot<bool>>();
    auto released = std::make_shared<OneShot<bool>>();
    std::weak_ptr<Owner> weakOwner = owner;
    // go and released are shared too, because the function goes on using released after its Task
    // is gone. It is mutable so that keep can be reset.
    owner->task = Task("self-release", [go, released, keep = owner](std::stop_token stop) mutable {
        go->wait(stop);
        keep.reset();  // the last reference: Owner and its Task are destroyed on this very thread
        released->resolve(true);
    });
    // Must come before go is resolved. Otherwise the task might drop its reference first, and the
    // owner would be destroyed on this thread, leaving the case untested.
    owner.reset();
    go->resolve(true);
    EXPECT_EQ(released->waitFor(awaitLimit), true);
    // Already certain here, since the task resets keep before it resolves released.
    EXPECT_TRUE(weakOwner.expired());
}

// Linux allows thread names of 16 bytes including the closing zero, which leaves 15. In
// "watch-pollers-é-x" the "é" takes bytes 15 and 16, so the cut moves back to 14 bytes.
TEST(Thread, NamesAreCutToFifteenBytesOnACharacterBoundary) {
    struct Case {
        std::string name, expected;
    };
    const std::vector<Case> cases = {
        {"short", "short"},
        {"exactly-fifteen", "exactly-fifteen"},
        {"a-much-longer-thread-name", "a-much-longer-t"},
        // "é" is two bytes; cutting after byte 15 would split it.
        {"watch-pollers-é-x", "watch-pollers-"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(truncatedThreadName(c.name), c.expected) << c.name;

    OneShot<std::string> seen;
    // Reads the name back from inside the thread, which shows that the cut name was really set,
    // and before the task's function ran.
    Task named("a-much-longer-thread-name", [&](std::stop_token) {
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        seen.resolve(buffer);
    });
    EXPECT_EQ(seen.waitFor(awaitLimit), "a-much-longer-t");
}

}  // namespace
}  // namespace tarnwell
