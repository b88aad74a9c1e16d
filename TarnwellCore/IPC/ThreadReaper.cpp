/*
 * Disposes of queued items one at a time on its own thread, with the mutex released, so a slow
 * join or destructor doesn't hold up callers. A counter tracks announced work: expect() raises it,
 * and release() or the join of an adopted thread lowers it. The destructor sets the stop flag and
 * waits for the queue to empty and the counter to reach zero.
 */
#include "TarnwellCore/IPC/ThreadReaper.h"

#include "TarnwellCore/Support/Thread.h"

namespace tarnwell {

// `thread_` is declared last, so the mutex, queue and counters exist before run() uses them.
ThreadReaper::ThreadReaper(const char* threadName) : thread_([this, threadName] { run(threadName); }) {}

ThreadReaper::~ThreadReaper() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void ThreadReaper::expect() {
    std::lock_guard lock(mutex_);
    ++outstanding_;
}

void ThreadReaper::release() {
    {
        std::lock_guard lock(mutex_);
        --outstanding_;
    }
    changed_.notify_all();
}

void ThreadReaper::adopt(std::jthread thread) {
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(std::move(thread));
    }
    changed_.notify_all();
}

void ThreadReaper::adopt(std::shared_ptr<void> object) {
    if (!object) return;
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(std::move(object));
    }
    changed_.notify_all();
}

void ThreadReaper::run(const char* threadName) {
    setCurrentThreadName(threadName);
    std::unique_lock lock(mutex_);
    for (;;) {
        // Stopping alone doesn't end the wait: with one piece still expected and an empty queue,
        // the thread sleeps until release() or adopt() wakes it.
        changed_.wait(lock, [this] { return !queue_.empty() || (stopping_ && outstanding_ == 0); });
        if (queue_.empty()) return;
        auto item = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        bool wasThread = std::holds_alternative<std::jthread>(item);
        if (wasThread) std::get<std::jthread>(item).join();
        item = std::shared_ptr<void>();  // releases an adopted object outside the lock
        lock.lock();
        if (wasThread) --outstanding_;
    }
}

}  // namespace tarnwell
