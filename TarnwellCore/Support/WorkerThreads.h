#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tarnwell {

// The threads that run every `WorkerPool`'s jobs. A pool is one caller's share: it runs at most its
// limit of jobs at once and queues the rest. The threads are shared so that the cost of background work
// is the work actually running, not a thread per caller or per job: a thread is started only when a job
// may run and no thread is idle, and a thread idle for `idleTimeout` ends.
//
// There is no cap on the threads beyond the sum of the pools' limits, on purpose: a job may block for
// minutes (a forge tool that hangs until its time limit), and a cap shared by every caller would let one
// caller's hung jobs hold back another caller's. Each caller's limit bounds what it can take.
//
// A running job's thread carries the job's name (shown by debuggers, `top -H` and crash reports); an
// idle thread carries the supply's name.
class WorkerThreads {
  public:
    using Job = std::function<void(std::stop_token)>;

    static constexpr std::chrono::steady_clock::duration defaultIdleTimeout = std::chrono::seconds(30);

    explicit WorkerThreads(std::string idleName = "worker",
                           std::chrono::steady_clock::duration idleTimeout = defaultIdleTimeout);
    // Joins every thread. Every pool using this supply must be gone by then.
    ~WorkerThreads();

    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // The process's supply, used by every pool that names no other. It lives until the process ends: its
    // idle threads wait for work and cost nothing at exit.
    static WorkerThreads& shared();

    std::size_t threadCount() const;
    // Threads waiting for a job.
    std::size_t idleCount() const;

  private:
    friend class WorkerPool;

    struct QueuedJob {
        std::string name;
        Job job;
    };

    // One pool's jobs and the count of them running; guarded by the supply's mutex.
    struct Caller {
        std::string name;
        std::size_t limit = 1;
        std::deque<QueuedJob> queue;
        std::size_t running = 0;
        // The threads running its jobs now, so that a pool stopped from one of its own jobs does not wait
        // for that job.
        std::vector<std::thread::id> runningOn;
        bool closed = false;
        // In `scheduled_`: it has a queued job that may start now.
        bool scheduled = false;
        std::stop_source stop;
        // Told when a job of this caller ends or its queue is dropped.
        std::condition_variable_any changed;
    };

    std::shared_ptr<Caller> makeCaller(std::string name, std::size_t limit);
    bool submit(const std::shared_ptr<Caller>& caller, QueuedJob job);
    // Closes the caller, drops its queued jobs (they are destroyed outside the lock), asks its running
    // jobs to stop and waits for them, except one running on the calling thread.
    void close(const std::shared_ptr<Caller>& caller);
    // Waits until nothing of the caller is queued or running (a job on the calling thread aside); false
    // when `stop` came first.
    bool drain(const std::shared_ptr<Caller>& caller, std::stop_token stop);
    std::size_t runningCount(const std::shared_ptr<Caller>& caller) const;
    std::size_t queuedCount(const std::shared_ptr<Caller>& caller) const;

    static std::size_t startable(const Caller& caller);
    // Applies `change` to the caller and keeps `startable_` and `scheduled_` in step with it.
    void updateLocked(const std::shared_ptr<Caller>& caller, const std::function<void()>& change);
    std::size_t ownJobsLocked(const Caller& caller) const;
    std::vector<std::thread> takeRetiredLocked();
    void work(std::uint64_t id);

    const std::string idleName_;
    const std::chrono::steady_clock::duration idleTimeout_;

    mutable std::mutex mutex_;
    // A plain condition: a waker releases the lock before it notifies, so the woken worker does not wake
    // into a held lock and sleep once more.
    std::condition_variable ready_;
    // Callers with a job that may start now, taken in turn so that no caller's queue holds up another's.
    std::deque<std::shared_ptr<Caller>> scheduled_;
    // Jobs that may start now, over every caller.
    std::size_t startable_ = 0;
    std::size_t idle_ = 0;
    // Threads started that have not looked for a job yet.
    std::size_t starting_ = 0;
    bool stopped_ = false;
    std::uint64_t nextID_ = 0;
    std::map<std::uint64_t, std::thread> threads_;
    // Threads that ended after being idle, joined by the next submission or the destructor.
    std::vector<std::thread> retired_;
    // The process's supply is never destroyed and may see no submission after its threads retire, so its
    // retiring threads detach themselves instead: kept for a join that never comes, each would hold its
    // stack until the process ends.
    bool detachesRetired_ = false;
};

}  // namespace tarnwell
