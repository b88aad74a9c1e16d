#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tarnwell {

// A bounded set of long-lived threads that run queued jobs in arrival order, so work that waits (a tool
// call waiting for the app, a request waiting for a forge) costs no thread start. A thread is started only when a job finds no idle one,
// up to `maxThreads`; threads then stay until the pool stops. Every job sees the pool's stop token, which
// `stopAll` requests.
class WorkerPool {
  public:
    using Job = std::function<void(std::stop_token)>;

    WorkerPool(std::string threadName, std::size_t maxThreads);
    // Stops and joins every thread.
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the job. False when it cannot run: the pool has stopped, or it has no thread and cannot
    // start one (the job is then not kept).
    bool submit(Job job);

    // Asks the running jobs to stop, drops the queued ones and joins every thread, so a job that ignores
    // its token is waited for. Final.
    void stopAll();

    std::size_t threadCount() const;
    // Threads waiting for a job.
    std::size_t idleCount() const;

  private:
    void work(std::stop_token stop);

    const std::string threadName_;
    const std::size_t maxThreads_;
    std::stop_source stop_;

    mutable std::mutex mutex_;
    // A plain condition: a waker releases the lock before it notifies, so the woken worker does not wake
    // into a held lock and sleep once more.
    std::condition_variable ready_;
    std::deque<Job> queue_;
    std::size_t idle_ = 0;
    bool stopped_ = false;
    std::vector<std::jthread> threads_;
};

}  // namespace tarnwell
