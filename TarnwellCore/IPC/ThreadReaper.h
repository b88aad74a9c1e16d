#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

namespace tarnwell {

// Joins threads and releases objects on a thread of its own. A thread cannot join itself, and an object
// that owns threads cannot be destroyed on one of them; such threads hand themselves or their owner over
// here instead of being detached.
//
// `expect()` announces one piece of work that will end later, either through `adopt(std::jthread)` (joined
// here) or through `release()`. The destructor waits until every expected piece has ended.
class ThreadReaper {
  public:
    explicit ThreadReaper(const char* threadName);
    ~ThreadReaper();

    ThreadReaper(const ThreadReaper&) = delete;
    ThreadReaper& operator=(const ThreadReaper&) = delete;

    void expect();
    void release();
    // Joins the thread here and then counts one expected piece as ended.
    void adopt(std::jthread thread);
    // Drops this reference here; does not count.
    void adopt(std::shared_ptr<void> object);

  private:
    void run(const char* threadName);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::variant<std::jthread, std::shared_ptr<void>>> queue_;
    std::size_t outstanding_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tarnwell
