#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "TarnwellCore/Support/OneShot.h"
#include "TarnwellCore/Support/WorkerThreads.h"

namespace tarnwell {

// One owner's background work: at most `maxJobs` of its jobs run at once, on the shared worker threads,
// and the rest wait in arrival order. Owners with work of different kinds (a forge call that may hang
// for minutes, a command stop that must not wait behind it) keep a pool for each, so one kind's stuck
// jobs never hold up another's.
//
// Every job sees the pool's stop token. Destroying the pool, like `stopAll`, drops the queued jobs, asks
// the running ones to stop and waits for them: no job of the pool runs after its owner is gone. A pool
// stopped from one of its own jobs (its owner released there) waits for the others only.
class WorkerPool {
  public:
    using Job = std::function<void(std::stop_token)>;
    // Settled once a job is done with: true when it ran (also when it threw), false when it never ran.
    using Done = std::shared_ptr<OneShot<bool>>;

    // `name` names the threads while they run this pool's jobs (cut to 15 bytes).
    WorkerPool(std::string name, std::size_t maxJobs, WorkerThreads& threads = WorkerThreads::shared());
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the job. False when it cannot run: the pool has stopped, or no thread can be had (the job
    // is then not kept). A job that throws ends that job only.
    bool submit(Job job);
    // As above, with a thread name of the job's own for while it runs.
    bool submit(std::string name, Job job);
    // Queues the job and gives what settles when it is done with; settled false at once when it cannot
    // run.
    Done submitTracked(std::string name, Job job);

    // Asks the running jobs, and those that start later, to stop; queued jobs still run.
    void requestStop();
    // Waits until no job of the pool is queued or running (one on the calling thread aside). False when
    // `stop` came first.
    bool drain(std::stop_token stop = {});
    // Asks the running jobs to stop, drops the queued ones and waits for those running. Final: later
    // submissions fail.
    void stopAll();

    std::size_t runningCount() const;
    std::size_t queuedCount() const;

  private:
    WorkerThreads& threads_;
    const std::shared_ptr<WorkerThreads::Caller> caller_;
};

}  // namespace tarnwell
