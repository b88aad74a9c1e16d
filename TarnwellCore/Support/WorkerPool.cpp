/*
 * Gives one owner its own limited share of the shared worker threads. The pool holds a caller
 * record made by WorkerThreads and passes it along with each request, so queueing, counting and
 * waiting happen there. Tracked jobs add a Done that settles whether the job runs, throws or is
 * dropped.
 */
#include "TarnwellCore/Support/WorkerPool.h"

#include <utility>

namespace tarnwell {

namespace {

// Settles a tracked job's `Done` as not run unless it ran: when a job that never ran is dropped, this goes
// with it.
struct DoneGuard {
    WorkerPool::Done done;
    ~DoneGuard() {
        // Also reached after a job that ran, so it relies on the earlier resolve(true) being the
        // one that counts.
        if (done) done->resolve(false);
    }
};

}  // namespace

WorkerPool::WorkerPool(std::string name, std::size_t maxJobs, WorkerThreads& threads)
    : threads_(threads), caller_(threads.makeCaller(std::move(name), maxJobs)) {}

WorkerPool::~WorkerPool() {
    stopAll();
}

bool WorkerPool::submit(Job job) {
    return threads_.submit(caller_, WorkerThreads::QueuedJob{{}, std::move(job)});
}

bool WorkerPool::submit(std::string name, Job job) {
    return threads_.submit(caller_, WorkerThreads::QueuedJob{std::move(name), std::move(job)});
}

WorkerPool::Done WorkerPool::submitTracked(std::string name, Job job) {
    auto done = std::make_shared<OneShot<bool>>();
    auto guard = std::make_shared<DoneGuard>();
    // Copies of the job share this one guard, so Done settles as not run only when the last copy
    // goes.
    guard->done = done;
    const bool queued = submit(std::move(name), [job = std::move(job), guard](std::stop_token stop) {
        // Resolving in a destructor covers a job that throws as well.
        struct Ran {
            const DoneGuard& guard;
            ~Ran() { guard.done->resolve(true); }
        } ran{*guard};
        job(stop);
    });
    if (!queued) done->resolve(false);
    return done;
}

void WorkerPool::requestStop() {
    caller_->stop.request_stop();
}

bool WorkerPool::drain(std::stop_token stop) {
    return threads_.drain(caller_, std::move(stop));
}

void WorkerPool::stopAll() {
    threads_.close(caller_);
}

std::size_t WorkerPool::runningCount() const {
    return threads_.runningCount(caller_);
}

std::size_t WorkerPool::queuedCount() const {
    return threads_.queuedCount(caller_);
}

}  // namespace tarnwell
