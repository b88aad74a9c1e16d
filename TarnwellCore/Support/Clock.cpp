/*
 * Supplies time and interruptible sleeping from either the system or a hand-driven clock.
 * SystemClock forwards to the real clocks and the sleep helpers. VirtualClock guards both of its
 * times and the set of pending deadlines with one mutex, and signals one condition for sleepers
 * and for tests awaiting them. A test typically waits for a sleeper to register, then advances
 * past its deadline.
 */
#include "TarnwellCore/Support/Clock.h"

#include <iterator>

#include "TarnwellCore/Support/Sleep.h"

namespace tarnwell {

bool Clock::sleepUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    return sleepFor(deadline - monotonicNow(), std::move(stop));
}

std::shared_ptr<SystemClock> SystemClock::shared() {
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

Date SystemClock::now() const {
    return Date::now();
}

std::chrono::steady_clock::time_point SystemClock::monotonicNow() const {
    return std::chrono::steady_clock::now();
}

bool SystemClock::sleepFor(std::chrono::steady_clock::duration duration, std::stop_token stop) {
    return tarnwell::sleepFor(duration, std::move(stop));
}

bool SystemClock::sleepUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    return tarnwell::sleepUntil(deadline, std::move(stop));
}

VirtualClock::VirtualClock(Date start, std::chrono::steady_clock::time_point monotonicStart)
    : wallNow_(start), monotonicNow_(monotonicStart) {}

Date VirtualClock::now() const {
    std::lock_guard lock(mutex_);
    return wallNow_;
}

std::chrono::steady_clock::time_point VirtualClock::monotonicNow() const {
    std::lock_guard lock(mutex_);
    return monotonicNow_;
}

bool VirtualClock::sleepFor(std::chrono::steady_clock::duration duration, std::stop_token stop) {
    // monotonicNow() releases the mutex before sleepUntil takes it; holding it across both would
    // lock it twice.
    return sleepUntil(monotonicNow() + duration, std::move(stop));
}

bool VirtualClock::sleepUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // Checked before the deadline, so a stop already requested gives false even when the time has
    // passed.
    if (stop.stop_requested()) return false;
    if (deadline <= monotonicNow_) return true;
    // A multiset lets sleepers share a deadline, and erasing by iterator removes just this
    // sleeper's entry.
    const auto entry = deadlines_.insert(deadline);
    changed_.notify_all();  // lets waitForSleepers see the new sleeper
    // The result is the predicate's last value: a stop that arrives once the deadline is reached
    // still returns true.
    const bool reached = changed_.wait(lock, stop, [&] { return monotonicNow_ >= deadline; });
    deadlines_.erase(entry);
    changed_.notify_all();
    return reached;
}

void VirtualClock::advance(std::chrono::steady_clock::duration duration) {
    {
        // Both times move under one lock; advancing by 1500 ms adds 1.5 seconds to the wall time.
        std::lock_guard lock(mutex_);
        monotonicNow_ += duration;
        wallNow_ = wallNow_.addingSeconds(std::chrono::duration<double>(duration).count());
    }
    changed_.notify_all();
}

void VirtualClock::setNow(Date date) {
    std::lock_guard lock(mutex_);
    wallNow_ = date;
}

std::size_t VirtualClock::sleeperCountLocked() const {
    // A sleeper whose deadline was reached no longer counts, even before its thread has woken up, so a
    // test can advance and then await the next sleep without seeing the old one.
    return static_cast<std::size_t>(std::distance(deadlines_.upper_bound(monotonicNow_), deadlines_.end()));
}

std::size_t VirtualClock::sleeperCount() const {
    std::lock_guard lock(mutex_);
    return sleeperCountLocked();
}

bool VirtualClock::waitForSleepers(std::size_t count, std::chrono::steady_clock::duration realTimeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, realTimeout, [&] { return sleeperCountLocked() >= count; });
}

std::optional<std::chrono::steady_clock::time_point> VirtualClock::nextDeadline() const {
    std::lock_guard lock(mutex_);
    // The set is ordered and upper_bound skips deadlines equal to now: at 5 s with deadlines 5 s
    // and 8 s, the answer is 8 s.
    const auto next = deadlines_.upper_bound(monotonicNow_);
    if (next == deadlines_.end()) return std::nullopt;
    return *next;
}

}  // namespace tarnwell
