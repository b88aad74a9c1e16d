#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace tarnwell {

// The thread that owns observable state. Workers hand results back with `post`; jobs run one after
// another on the main thread, in the order they were posted.
class MainExecutor {
  public:
    virtual ~MainExecutor() = default;

    virtual void post(std::function<void()> job) = 0;
    virtual void postAfter(std::chrono::milliseconds delay, std::function<void()> job) = 0;
    virtual bool isMainThread() const = 0;
};

// The executor of tests. Jobs wait in a queue until the test runs them; delayed jobs wait for virtual
// time, which moves only with `advance`. The thread that creates it is its main thread.
class ManualMainExecutor : public MainExecutor {
  public:
    ManualMainExecutor();

    void post(std::function<void()> job) override;
    void postAfter(std::chrono::milliseconds delay, std::function<void()> job) override;
    bool isMainThread() const override;

    // Runs queued jobs on the calling thread until the queue is empty, jobs posted meanwhile and delayed
    // jobs already due included.
    // Returns how many ran.
    std::size_t runPending();

    // Moves virtual time forward by `duration`, running each delayed job when its time comes (and what
    // it posts) in time order. Returns how many jobs ran.
    std::size_t advance(std::chrono::milliseconds duration);

    // Runs jobs as they arrive, from any thread, until `predicate` holds after a batch of jobs; false
    // when `realTimeout` passes first. For awaiting worker results that are posted back.
    bool runUntil(const std::function<bool()>& predicate,
                  std::chrono::steady_clock::duration realTimeout = std::chrono::seconds(30));

    // Jobs ready to run.
    std::size_t pendingCount() const;
    // Delayed jobs whose time has not come.
    std::size_t scheduledCount() const;
    // Virtual time passed since the executor was made.
    std::chrono::milliseconds virtualNow() const;

  private:
    // Delayed jobs keyed by due time, then by posting order so equal due times keep their order.
    using ScheduleKey = std::pair<std::chrono::milliseconds, std::uint64_t>;

    std::thread::id mainThread_;
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
    std::map<ScheduleKey, std::function<void()>> scheduled_;
    std::chrono::milliseconds now_{0};
    std::uint64_t nextSequence_ = 0;
};

}  // namespace tarnwell
