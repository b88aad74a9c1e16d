#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwell {

// Long-lived worker threads that run submitted jobs in order of submission. Threads are started as work
// arrives and no worker is idle, up to a fixed number, and then kept until the pool is stopped; jobs
// beyond that wait in the queue.
class WorkerPool {
  public:
    WorkerPool(std::string threadName, std::size_t maxThreads);
    // Stops: jobs not yet started are dropped, running ones are waited for.
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the job. False, with the job dropped, when the pool is stopped or has no thread and none can
    // be started (the system refused one).
    bool submit(std::function<void()> job);
    void stop();

    std::size_t maxThreads() const { return maxThreads_; }

  private:
    void run();

    const std::string threadName_;
    const std::size_t maxThreads_;

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace tarnwell
