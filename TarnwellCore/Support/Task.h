#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace tarnwell {

// A named thread with an owner. The owner stops it by `requestStop` (the function sees its stop token)
// and joins it, at the latest in the destructor. Other threads can wait for its completion without
// joining. An exception escaping the function is kept for `error()` instead of ending the process;
// `Cancelled` counts as a normal end.
class Task {
  public:
    using Function = std::function<void(std::stop_token)>;

    // An empty task: nothing runs, and it counts as finished.
    Task() = default;
    // Starts `function` on a new thread named `name` (cut to 15 bytes).
    Task(std::string name, Function function);
    ~Task();

    Task(Task&&) noexcept = default;
    // Stops and joins the task this one held before taking over `other`'s thread.
    Task& operator=(Task&& other) noexcept;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    void requestStop();
    std::stop_token stopToken() const;

    // Waits for the thread to end. Must not be called from the task's own thread.
    void join();

    // Waits for the function to return. True when it did; false when `stop` was requested first.
    bool wait(std::stop_token stop = {}) const;
    bool waitFor(std::chrono::steady_clock::duration timeout, std::stop_token stop = {}) const;

    bool isFinished() const;
    // The exception that escaped the function, once finished; null otherwise.
    std::exception_ptr error() const;
    // True when the function ended by throwing `Cancelled`.
    bool wasCancelled() const;

  private:
    struct Completion {
        mutable std::mutex mutex;
        mutable std::condition_variable_any finishedChanged;
        bool finished = false;
        bool cancelled = false;
        std::exception_ptr error;
    };

    void stopAndJoin() noexcept;

    std::shared_ptr<Completion> completion_;
    std::jthread thread_;
};

}  // namespace tarnwell
