#include "TarnwellCore/Support/WorkerThreads.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>

#include "TarnwellCore/Support/Thread.h"

namespace tarnwell {

WorkerThreads::WorkerThreads(std::string idleName, std::chrono::steady_clock::duration idleTimeout)
    : idleName_(std::move(idleName)), idleTimeout_(idleTimeout) {}

WorkerThreads::~WorkerThreads() {
    std::map<std::uint64_t, std::thread> threads;
    std::vector<std::thread> retired;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        threads.swap(threads_);
        retired = takeRetiredLocked();
    }
    ready_.notify_all();
    for (auto& [id, thread] : threads) thread.join();
    for (auto& thread : retired) thread.join();
}

WorkerThreads& WorkerThreads::shared() {
    // One supply per process, never destroyed: a pool owned by a static object may still be stopped during
    // exit. A child forked from a process with threads has none of them, and its copy of the supply may
    // even hold a lock some thread held at the fork: the child makes a supply of its own and leaves that
    // copy untouched.
    struct Supply {
        pid_t owner;
        WorkerThreads threads;
    };
    static std::atomic<Supply*> current{nullptr};
    const pid_t pid = ::getpid();
    Supply* supply = current.load(std::memory_order_acquire);
    while (supply == nullptr || supply->owner != pid) {
        auto* made = new Supply{pid, WorkerThreads()};
        made->threads.detachesRetired_ = true;
        if (current.compare_exchange_strong(supply, made, std::memory_order_acq_rel)) return made->threads;
        // Another thread made it first; `supply` now holds its one.
        delete made;
    }
    return supply->threads;
}

std::size_t WorkerThreads::threadCount() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

std::size_t WorkerThreads::idleCount() const {
    std::lock_guard lock(mutex_);
    return idle_;
}

std::shared_ptr<WorkerThreads::Caller> WorkerThreads::makeCaller(std::string name, std::size_t limit) {
    auto caller = std::make_shared<Caller>();
    caller->name = std::move(name);
    caller->limit = std::max<std::size_t>(1, limit);
    return caller;
}

std::size_t WorkerThreads::startable(const Caller& caller) {
    if (caller.closed) return 0;
    return std::min(caller.queue.size(), caller.limit - std::min(caller.limit, caller.running));
}

void WorkerThreads::updateLocked(const std::shared_ptr<Caller>& caller, const std::function<void()>& change) {
    const std::size_t before = startable(*caller);
    change();
    const std::size_t after = startable(*caller);
    startable_ = startable_ - before + after;
    if (after > 0 && !caller->scheduled) {
        scheduled_.push_back(caller);
        caller->scheduled = true;
    } else if (after == 0 && caller->scheduled) {
        std::erase(scheduled_, caller);
        caller->scheduled = false;
    }
}

std::vector<std::thread> WorkerThreads::takeRetiredLocked() {
    std::vector<std::thread> retired;
    retired.swap(retired_);
    return retired;
}

bool WorkerThreads::submit(const std::shared_ptr<Caller>& caller, QueuedJob job) {
    std::vector<std::thread> retired;
    {
        std::unique_lock lock(mutex_);
        if (stopped_ || caller->closed) return false;
        retired = takeRetiredLocked();
        updateLocked(caller, [&] { caller->queue.push_back(std::move(job)); });
        if (idle_ + starting_ < startable_) {
            const std::uint64_t id = nextID_++;
            try {
                threads_.emplace(id, std::thread([this, id] { work(id); }));
                ++starting_;
            } catch (const std::system_error&) {
                // Out of threads: those running take the job in turn; with none, it cannot run at all.
                if (threads_.empty()) {
                    updateLocked(caller, [&] { caller->queue.pop_back(); });
                    lock.unlock();
                    for (auto& thread : retired) thread.join();
                    return false;
                }
            }
        }
    }
    ready_.notify_one();
    for (auto& thread : retired) thread.join();
    return true;
}

std::size_t WorkerThreads::ownJobsLocked(const Caller& caller) const {
    return static_cast<std::size_t>(
        std::count(caller.runningOn.begin(), caller.runningOn.end(), std::this_thread::get_id()));
}

void WorkerThreads::close(const std::shared_ptr<Caller>& caller) {
    std::deque<QueuedJob> dropped;
    std::unique_lock lock(mutex_);
    updateLocked(caller, [&] {
        caller->closed = true;
        dropped.swap(caller->queue);
    });
    caller->stop.request_stop();
    const std::size_t own = ownJobsLocked(*caller);
    caller->changed.wait(lock, [&] { return caller->running <= own; });
    lock.unlock();
    // `dropped` goes here, outside the lock: what a job holds may call back into its owner as it goes.
}

bool WorkerThreads::drain(const std::shared_ptr<Caller>& caller, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    const std::size_t own = ownJobsLocked(*caller);
    return caller->changed.wait(lock, stop, [&] { return caller->queue.empty() && caller->running <= own; });
}

std::size_t WorkerThreads::runningCount(const std::shared_ptr<Caller>& caller) const {
    std::lock_guard lock(mutex_);
    return caller->running;
}

std::size_t WorkerThreads::queuedCount(const std::shared_ptr<Caller>& caller) const {
    std::lock_guard lock(mutex_);
    return caller->queue.size();
}

void WorkerThreads::work(std::uint64_t id) {
    setCurrentThreadName(idleName_);
    std::unique_lock lock(mutex_);
    --starting_;
    for (;;) {
        if (scheduled_.empty()) {
            ++idle_;
            // `stopped_` is set under the lock, so its notice cannot fall between the check and the wait.
            const bool woken =
                ready_.wait_for(lock, idleTimeout_, [this] { return stopped_ || !scheduled_.empty(); });
            --idle_;
            if (stopped_) return;
            if (!woken) {
                // Idle for long enough: this thread ends, and the next submission or the destructor joins it
                // (the process's supply, never destroyed, lets it go).
                auto self = threads_.find(id);
                if (detachesRetired_)
                    self->second.detach();
                else
                    retired_.push_back(std::move(self->second));
                threads_.erase(self);
                return;
            }
        }
        std::shared_ptr<Caller> caller = scheduled_.front();
        scheduled_.pop_front();
        caller->scheduled = false;
        QueuedJob job;
        updateLocked(caller, [&] {
            job = std::move(caller->queue.front());
            caller->queue.pop_front();
            ++caller->running;
            caller->runningOn.push_back(std::this_thread::get_id());
        });
        const std::stop_token stop = caller->stop.get_token();
        lock.unlock();
        setCurrentThreadName(job.name.empty() ? caller->name : job.name);
        try {
            job.job(stop);
        } catch (...) {
            // A job's failure ends that job only; the job reports what it needs to.
        }
        // Destroyed before the count goes down, so that what the job held is gone once its pool is
        // stopped.
        job.job = nullptr;
        setCurrentThreadName(idleName_);
        lock.lock();
        updateLocked(caller, [&] {
            --caller->running;
            caller->runningOn.erase(
                std::find(caller->runningOn.begin(), caller->runningOn.end(), std::this_thread::get_id()));
        });
        caller->changed.notify_all();
    }
}

}  // namespace tarnwell
