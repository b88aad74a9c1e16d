#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>

#include "TarnwellCore/Support/Date.h"

namespace tarnwell {

// Time as services see it: wall time for ages and stored dates, monotonic time for sleeps and
// time-outs. Services get a clock through their constructor and sleep through it, so tests can drive
// time by hand.
class Clock {
  public:
    virtual ~Clock() = default;

    virtual Date now() const = 0;
    virtual std::chrono::steady_clock::time_point monotonicNow() const = 0;

    // True when the time passed; false as soon as `stop` is requested.
    virtual bool sleepFor(std::chrono::steady_clock::duration duration, std::stop_token stop) = 0;
    virtual bool sleepUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop);
};

class SystemClock : public Clock {
  public:
    // One instance serves the whole process; it has no state.
    static std::shared_ptr<SystemClock> shared();

    Date now() const override;
    std::chrono::steady_clock::time_point monotonicNow() const override;
    bool sleepFor(std::chrono::steady_clock::duration duration, std::stop_token stop) override;
    bool sleepUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop) override;
};

// A clock that moves only when a test advances it. Sleepers block until the clock is advanced past
// their deadline (or they are stopped); tests await the sleepers with `waitForSleepers` instead of
// sleeping themselves.
class VirtualClock : public Clock {
  public:
    explicit VirtualClock(Date start = Date{700'000'000.0},
                          std::chrono::steady_clock::time_point monotonicStart = {});

    Date now() const override;
    std::chrono::steady_clock::time_point monotonicNow() const override;
    bool sleepFor(std::chrono::steady_clock::duration duration, std::stop_token stop) override;
    bool sleepUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop) override;

    // Moves wall and monotonic time forward and wakes every sleeper whose deadline is reached.
    void advance(std::chrono::steady_clock::duration duration);
    // Sets the wall time only: a changed system clock does not shorten monotonic sleeps.
    void setNow(Date date);

    // Sleepers whose deadline lies ahead.
    std::size_t sleeperCount() const;
    // Blocks until at least `count` sleepers wait; false when `realTimeout` passes first, so a broken
    // test fails instead of hanging.
    bool waitForSleepers(std::size_t count,
                         std::chrono::steady_clock::duration realTimeout = std::chrono::seconds(30)) const;
    // The earliest deadline of the sleepers still waiting, if any.
    std::optional<std::chrono::steady_clock::time_point> nextDeadline() const;

  private:
    std::size_t sleeperCountLocked() const;

    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    Date wallNow_;
    std::chrono::steady_clock::time_point monotonicNow_;
    std::multiset<std::chrono::steady_clock::time_point> deadlines_;
};

}  // namespace tarnwell
