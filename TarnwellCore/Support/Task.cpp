/*
 * Runs a function on its own thread and records how it ended in a heap object shared by that
 * thread and the owner. Waiting and the result queries read this record and not the thread, so
 * they work without joining. Destruction and move assignment both end the old thread through the
 * same stop-and-join step.
 */
#include "TarnwellCore/Support/Task.h"

#include "TarnwellCore/Support/Error.h"
#include "TarnwellCore/Support/Thread.h"

namespace tarnwell {

Task::Task(std::string name, Function function) : completion_(std::make_shared<Completion>()) {
    // The thread captures the record and not `this`, so the task can be moved while it runs, and
    // the record survives a detach.
    thread_ = std::jthread([completion = completion_, name = std::move(name),
                            function = std::move(function)](std::stop_token stop) {
        setCurrentThreadName(name);
        bool cancelled = false;
        std::exception_ptr error;
        try {
            function(stop);
        } catch (const Cancelled&) {
            cancelled = true;
        } catch (...) {
            error = std::current_exception();
        }
        {
            // All three fields change under one lock, so whoever sees `finished` also sees the
            // final outcome.
            std::lock_guard lock(completion->mutex);
            completion->finished = true;
            completion->cancelled = cancelled;
            completion->error = std::move(error);
        }
        completion->finishedChanged.notify_all();
    });
}

Task::~Task() {
    stopAndJoin();
}

Task& Task::operator=(Task&& other) noexcept {
    if (this == &other) return *this;
    stopAndJoin();
    // The moved-from task has no record left and therefore counts as finished.
    completion_ = std::move(other.completion_);
    thread_ = std::move(other.thread_);
    return *this;
}

void Task::stopAndJoin() noexcept {
    // True for an empty, moved-from or already joined task.
    if (!thread_.joinable()) return;
    thread_.request_stop();
    if (thread_.get_id() == std::this_thread::get_id()) {
        // The last owner let go of the task from inside the task itself (say, a service released on its
        // own worker). Joining would deadlock; the function is returning anyway, so let the thread end.
        thread_.detach();
        return;
    }
    thread_.join();
}

void Task::requestStop() {
    thread_.request_stop();
}

std::stop_token Task::stopToken() const {
    return thread_.get_stop_token();
}

void Task::join() {
    // No stop is requested, so this lasts as long as the function runs.
    if (thread_.joinable()) thread_.join();
}

bool Task::wait(std::stop_token stop) const {
    if (!completion_) return true;
    std::unique_lock lock(completion_->mutex);
    return completion_->finishedChanged.wait(lock, stop, [this] { return completion_->finished; });
}

bool Task::waitFor(std::chrono::steady_clock::duration timeout, std::stop_token stop) const {
    if (!completion_) return true;
    std::unique_lock lock(completion_->mutex);
    // Returns the predicate's last value: false on timeout or stop, but true if the function has
    // finished by then.
    return completion_->finishedChanged.wait_for(lock, stop, timeout,
                                                 [this] { return completion_->finished; });
}

bool Task::isFinished() const {
    if (!completion_) return true;
    std::lock_guard lock(completion_->mutex);
    return completion_->finished;
}

std::exception_ptr Task::error() const {
    if (!completion_) return nullptr;
    std::lock_guard lock(completion_->mutex);
    return completion_->error;
}

bool Task::wasCancelled() const {
    if (!completion_) return false;
    std::lock_guard lock(completion_->mutex);
    return completion_->cancelled;
}

}  // namespace tarnwell
