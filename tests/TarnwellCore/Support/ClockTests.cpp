/*
 * Tests the two clocks behind sleeping code. VirtualClock moves only when told to, so its tests
 * park tasks in a sleep, wait until they are registered, advance the time and read each sleep's
 * result from a OneShot. SystemClock is checked against real time with loose bounds.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "TarnwellCore/Support/Clock.h"
#include "TarnwellCore/Support/OneShot.h"
#include "TarnwellCore/Support/Task.h"

namespace tarnwell {
namespace {

using namespace std::chrono_literals;

// Real time, not virtual: it bounds waits for other threads, so a sleeper that is never woken
// fails the test instead of hanging it.
constexpr auto awaitLimit = 30s;

TEST(VirtualClock, AdvanceMovesWallAndMonotonicTimeTogether) {
    VirtualClock clock(Date{1000.0});
    const auto start = clock.monotonicNow();
    clock.advance(1500ms);
    EXPECT_EQ(clock.now(), Date{1001.5});
    EXPECT_EQ(clock.monotonicNow() - start, 1500ms);

    // A wall clock change leaves monotonic time alone.
    clock.setNow(Date{5.0});
    EXPECT_EQ(clock.now(), Date{5.0});
    EXPECT_EQ(clock.monotonicNow() - start, 1500ms);
}

TEST(VirtualClock, SleepersWakeOnlyOnceAdvancedPastTheirDeadline) {
    VirtualClock clock;
    OneShot<bool> shortSleep, longSleep;
    Task shortSleeper("short", [&](std::stop_token stop) { shortSleep.resolve(clock.sleepFor(10s, stop)); });
    Task longSleeper("long", [&](std::stop_token stop) { longSleep.resolve(clock.sleepFor(20s, stop)); });
    // Both sleepers must be registered before time moves; a thread starting later would count its
    // sleep from the advanced time and wake too late.
    ASSERT_TRUE(clock.waitForSleepers(2, awaitLimit));
    EXPECT_EQ(clock.nextDeadline(), clock.monotonicNow() + 10s);

    // One second short of the first deadline nobody wakes; the next advance lands exactly on it,
    // and that is enough.
    clock.advance(9s);
    EXPECT_EQ(clock.sleeperCount(), 2u);
    clock.advance(1s);
    // The woken sleeper stops counting at once, whether or not its thread has run yet.
    EXPECT_EQ(clock.sleeperCount(), 1u);
    EXPECT_EQ(shortSleep.waitFor(awaitLimit), true);
    EXPECT_FALSE(longSleep.isResolved());

    clock.advance(10s);
    EXPECT_EQ(longSleep.waitFor(awaitLimit), true);
    EXPECT_EQ(clock.sleeperCount(), 0u);
    EXPECT_EQ(clock.nextDeadline(), std::nullopt);
}

TEST(VirtualClock, StopRequestWakesASleeperEarly) {
    VirtualClock clock;
    OneShot<bool> slept;
    Task sleeper("sleeper", [&](std::stop_token stop) {
        slept.resolve(clock.sleepUntil(clock.monotonicNow() + 1h, stop));
    });
    // Makes sure the stop interrupts a sleep in progress, not one about to begin.
    ASSERT_TRUE(clock.waitForSleepers(1, awaitLimit));
    sleeper.requestStop();
    // The result is optional: comparing with false tells a sleep cut short from a wait that timed
    // out empty.
    EXPECT_EQ(slept.waitFor(awaitLimit), false);
    ASSERT_TRUE(sleeper.waitFor(awaitLimit));
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

// Nothing advances this clock, so a sleep that blocked here would hang. A deadline already reached
// counts as a full sleep and gives true, a stop gives false.
TEST(VirtualClock, SleepsThatAreDueOrStoppedReturnAtOnce) {
    VirtualClock clock;
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_TRUE(clock.sleepFor(0s, {}));
    EXPECT_TRUE(clock.sleepUntil(clock.monotonicNow() - 1s, {}));
    EXPECT_FALSE(clock.sleepFor(1h, stopped.get_token()));
    EXPECT_FALSE(clock.waitForSleepers(1, 1ms));
}

TEST(SystemClock, ReportsRealTimeAndHonoursStop) {
    const auto clock = SystemClock::shared();
    EXPECT_EQ(clock, SystemClock::shared());
    const Date before = Date::now();
    const Date now = clock->now();
    EXPECT_LE(before, now);
    EXPECT_LE(now.secondsSince(before), 60.0);
    const auto monotonic = clock->monotonicNow();
    // Comparable only because both readings come from the steady clock; the later reading can't be
    // smaller.
    EXPECT_LE(monotonic, std::chrono::steady_clock::now());

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(clock->sleepFor(24h, stopped.get_token()));
    EXPECT_TRUE(clock->sleepFor(1ms, {}));
}

}  // namespace
}  // namespace tarnwell
