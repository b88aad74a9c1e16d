#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>
#include <utility>

namespace tarnwell::mcp {

// Bounds blocking calls in time without a thread per call: a call registers its deadline with the stop
// source it waits on, and one shared thread, started with the first deadline, requests that stop if the
// deadline passes before the call withdraws it.
class CallDeadlines {
  public:
    using Clock = std::chrono::steady_clock;

    // One registered deadline; destroying it withdraws the deadline.
    class Deadline {
      public:
        Deadline(CallDeadlines& owner, std::uint64_t id) : owner_(owner), id_(id) {}
        ~Deadline() { owner_.withdraw(id_); }
        Deadline(const Deadline&) = delete;
        Deadline& operator=(const Deadline&) = delete;

        // True once the deadline has passed and the stop was requested because of it.
        bool passed() const { return owner_.hasPassed(id_); }

      private:
        CallDeadlines& owner_;
        const std::uint64_t id_;
    };

    CallDeadlines() = default;
    // Stops and joins the thread.
    ~CallDeadlines();

    CallDeadlines(const CallDeadlines&) = delete;
    CallDeadlines& operator=(const CallDeadlines&) = delete;

    // Requests stop on `source` at `deadline` unless the returned deadline is gone by then. Throws
    // std::system_error when the thread cannot be started.
    std::unique_ptr<Deadline> add(Clock::time_point deadline, std::stop_source source);

  private:
    struct Entry {
        Clock::time_point deadline;
        std::stop_source source;
        bool passed = false;
    };

    void withdraw(std::uint64_t id);
    bool hasPassed(std::uint64_t id) const;
    void run(std::stop_token stop);

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::map<std::uint64_t, Entry> entries_;
    // The entries still to fire, earliest first.
    std::set<std::pair<Clock::time_point, std::uint64_t>> order_;
    std::uint64_t nextID_ = 1;
    // Raised for a deadline earlier than the one the thread sleeps until; later ones need no wake-up,
    // and withdrawn ones only cost the thread a wake-up that finds nothing due.
    std::uint64_t earlierAdded_ = 0;
    std::optional<Clock::time_point> wakeAt_;
    std::jthread thread_;
};

}  // namespace tarnwell::mcp
