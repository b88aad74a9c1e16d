/*
 * Keeps ready jobs in a queue and delayed ones in a map sorted by due time, from which they move
 * to the queue as virtual time reaches them. runPending drains the queue, advance steps the clock
 * from one due time to the next with a drain after each, and runUntil alternates draining with
 * real waiting for posts. One mutex guards the queue, the map and the clock.
 */
#include "TarnwellCore/Support/MainExecutor.h"

#include <algorithm>

namespace tarnwell {

ManualMainExecutor::ManualMainExecutor() : mainThread_(std::this_thread::get_id()) {}

void ManualMainExecutor::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
    }
    posted_.notify_all();
}

void ManualMainExecutor::postAfter(std::chrono::milliseconds delay, std::function<void()> job) {
    std::lock_guard lock(mutex_);
    // A negative delay counts as zero, so no job is due before the current virtual time.
    const auto due = now_ + std::max(delay, std::chrono::milliseconds(0));
    scheduled_.emplace(ScheduleKey{due, nextSequence_++}, std::move(job));
}

bool ManualMainExecutor::isMainThread() const {
    return std::this_thread::get_id() == mainThread_;
}

std::size_t ManualMainExecutor::runPending() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                // A delayed job whose time has already come (a zero delay) is as ready as a posted one.
                const auto next = scheduled_.begin();
                if (next == scheduled_.end() || next->first.first > now_) return ran;
                queue_.push_back(std::move(next->second));
                scheduled_.erase(next);
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // Run without the lock: jobs post further jobs.
        job();
        ++ran;
    }
}

std::size_t ManualMainExecutor::advance(std::chrono::milliseconds duration) {
    // Work that is already ready runs first, at the old time, so the delays it asks for count from
    // there.
    std::size_t ran = runPending();
    std::unique_lock lock(mutex_);
    const auto target = now_ + duration;
    for (;;) {
        // Read anew each round, since a job may schedule another one due within the same span.
        // With jobs due 30 and 80 ms from now, advancing by 100 stops the clock at 30, 80 and
        // finally 100.
        const auto next = scheduled_.begin();
        if (next == scheduled_.end() || next->first.first > target) break;
        now_ = next->first.first;
        queue_.push_back(std::move(next->second));
        scheduled_.erase(next);
        // runPending takes the same non-recursive mutex, so it must be free here.
        lock.unlock();
        ran += runPending();
        lock.lock();
    }
    now_ = target;
    lock.unlock();
    return ran + runPending();
}

bool ManualMainExecutor::runUntil(const std::function<bool()>& predicate,
                                  std::chrono::steady_clock::duration realTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + realTimeout;
    for (;;) {
        runPending();
        if (predicate()) return true;
        std::unique_lock lock(mutex_);
        // The deadline is real time; virtual time stands still here. On a time-out, one last drain
        // and check decide the result.
        if (!posted_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) {
            lock.unlock();
            runPending();
            return predicate();
        }
    }
}

std::size_t ManualMainExecutor::pendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::size_t ManualMainExecutor::scheduledCount() const {
    std::lock_guard lock(mutex_);
    return scheduled_.size();
}

std::chrono::milliseconds ManualMainExecutor::virtualNow() const {
    std::lock_guard lock(mutex_);
    return now_;
}

}  // namespace tarnwell
