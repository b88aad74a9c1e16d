/*
 * Hands submitted jobs to worker threads through one queue guarded by a mutex. submit() adds a
 * thread only when the idle workers are already spoken for, and a worker runs its job with the
 * mutex released. stop() takes the threads and waiting jobs out of the pool, then joins.
 */
#include "TarnwellCore/IPC/WorkerPool.h"

#include <system_error>

#include "TarnwellCore/Support/Thread.h"

namespace tarnwell {

WorkerPool::WorkerPool(std::string threadName, std::size_t maxThreads)
    : threadName_(std::move(threadName)), maxThreads_(maxThreads) {}

WorkerPool::~WorkerPool() {
    stop();
}

bool WorkerPool::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        // Jobs already queued are waiting for the idle workers too.
        if (idle_ <= jobs_.size() && threads_.size() < maxThreads_) {
            // With two idle workers and one queued job, 2 <= 1 fails and no thread is added; with
            // two queued, this third job gets one if the limit allows.
            try {
                threads_.emplace_back([this] { run(); });
            } catch (const std::exception&) {
                // Out of threads (or memory for one) for now: the workers there are will get to it.
                if (threads_.empty()) return false;
            }
        }
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
}

// Must not be called from a job, since a thread can't join itself. A repeated call finds no
// threads left to join.
void WorkerPool::stop() {
    std::vector<std::thread> threads;
    // Declared outside the locked block, so dropped jobs are destroyed without the mutex held.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
        dropped.swap(jobs_);
    }
    ready_.notify_all();
    for (auto& thread : threads) thread.join();
}

void WorkerPool::run() {
    setCurrentThreadName(threadName_);
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (stopping_) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        // Destroys what the job captured before the mutex is taken again.
        job = nullptr;
        lock.lock();
    }
}

}  // namespace tarnwell
