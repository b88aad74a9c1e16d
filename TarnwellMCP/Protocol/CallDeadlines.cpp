/*
 * Keeps each pending deadline in two containers guarded by one mutex: `order_` tells `run` what is
 * due next, and `entries_` holds the state looked up by ID. A deadline that fires leaves `order_`
 * but stays in `entries_`, so `hasPassed` can still report it until `withdraw` erases it.
 */
#include "TarnwellMCP/Protocol/CallDeadlines.h"

#include <vector>

#include "TarnwellCore/Support/Thread.h"

namespace tarnwell::mcp {

CallDeadlines::~CallDeadlines() {
    // Declared outside the locked block so that the join happens after the mutex is released;
    // `run` needs that mutex to leave its wait.
    std::jthread thread;
    {
        std::lock_guard lock(mutex_);
        thread = std::move(thread_);
    }
    // The jthread requests its stop, which wakes its wait, and joins.
}

std::unique_ptr<CallDeadlines::Deadline> CallDeadlines::add(Clock::time_point deadline,
                                                            std::stop_source source) {
    std::uint64_t id = 0;
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
        id = nextID_++;
        entries_.emplace(id, Entry{deadline, std::move(source)});
        order_.emplace(deadline, id);
        // With the thread asleep until second 10, a deadline at 8 must wake it, while one at 12 is
        // found when it next looks.
        if (!wakeAt_ || deadline < *wakeAt_) {
            ++earlierAdded_;
            wake = true;
        }
    }
    if (wake) changed_.notify_one();
    return std::make_unique<Deadline>(*this, id);
}

void CallDeadlines::withdraw(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return;
    order_.erase({found->second.deadline, id});
    entries_.erase(found);
}

bool CallDeadlines::hasPassed(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    return found != entries_.end() && found->second.passed;
}

void CallDeadlines::run(std::stop_token stop) {
    setCurrentThreadName("mcp-deadlines");
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        std::vector<std::stop_source> due;
        const auto now = Clock::now();
        while (!order_.empty() && order_.begin()->first <= now) {
            Entry& entry = entries_.at(order_.begin()->second);
            entry.passed = true;
            // The source is copied because the entry may be withdrawn as soon as the lock is
            // released.
            due.push_back(entry.source);
            order_.erase(order_.begin());
        }
        if (!due.empty()) {
            // Stopping runs the waiters' stop callbacks, which take locks of their own.
            lock.unlock();
            for (auto& source : due) source.request_stop();
            lock.lock();
            // Entries may have been added or come due while the lock was open, so look again
            // before sleeping.
            continue;
        }
        const std::uint64_t seen = earlierAdded_;
        auto added = [&] { return earlierAdded_ != seen; };
        if (order_.empty()) {
            wakeAt_.reset();
            changed_.wait(lock, stop, added);
        } else {
            wakeAt_ = order_.begin()->first;
            changed_.wait_until(lock, stop, *wakeAt_, added);
        }
    }
}

}  // namespace tarnwell::mcp
