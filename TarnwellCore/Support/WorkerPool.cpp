#include "TarnwellCore/Support/WorkerPool.h"

#include <exception>

#include "TarnwellCore/Support/Thread.h"

namespace tarnwell {

WorkerPool::WorkerPool(std::string threadName, std::size_t maxThreads)
    : threadName_(std::move(threadName)), maxThreads_(std::max<std::size_t>(1, maxThreads)) {}

WorkerPool::~WorkerPool() {
    stopAll();
}

bool WorkerPool::submit(Job job) {
    std::unique_lock lock(mutex_);
    if (stopped_) return false;
    queue_.push_back(std::move(job));
    if (idle_ >= queue_.size() || threads_.size() >= maxThreads_) {
        lock.unlock();
        ready_.notify_one();
        return true;
    }
    try {
        threads_.emplace_back([this](std::stop_token) { work(stop_.get_token()); });
    } catch (const std::exception&) {
        // Out of threads (or memory for one): threads already running take the job in turn; with none, it
        // cannot run at all.
        if (threads_.empty()) {
            queue_.pop_back();
            return false;
        }
        lock.unlock();
        ready_.notify_one();
    }
    return true;
}

void WorkerPool::stopAll() {
    std::vector<std::jthread> threads;
    // Dropped outside the lock: what a job holds may call back into its owner as it goes.
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        dropped.swap(queue_);
        threads.swap(threads_);
    }
    stop_.request_stop();
    ready_.notify_all();
    // Each jthread joins as `threads` goes.
}

std::size_t WorkerPool::threadCount() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

std::size_t WorkerPool::idleCount() const {
    std::lock_guard lock(mutex_);
    return idle_;
}

void WorkerPool::work(std::stop_token stop) {
    setCurrentThreadName(threadName_);
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        // `stopped_` is set under the lock, so its notice cannot fall between the check and the wait.
        ready_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
        --idle_;
        if (stopped_) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            job(stop);
        } catch (...) {
            // A job's failure ends that job only.
        }
        job = nullptr;
        lock.lock();
    }
}

}  // namespace tarnwell
