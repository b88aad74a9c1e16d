#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnwell {

class IOLoop;

// The memory that all connections of one loop may hold for incoming lines: bytes read but not yet
// handed out, lines waiting for or inside their request, and the decoded form of those requests. Above
// the limit connections stop reading until memory is given back; nothing is dropped.
//
// Charges are taken and given back on any thread; readers are admitted on the loop's thread. When every
// byte held belongs to unfinished lines, nothing would ever be given back, so one reader with an
// unfinished line may read past the limit until that line is complete (or too long).
class LineBudget : public std::enable_shared_from_this<LineBudget> {
  public:
    // A share of the budget, given back when destroyed.
    class Charge {
      public:
        Charge() = default;
        Charge(std::shared_ptr<LineBudget> budget, std::int64_t bytes);
        Charge(Charge&& other) noexcept;
        Charge& operator=(Charge&& other) noexcept;
        ~Charge();

        std::int64_t bytes() const { return bytes_; }
        // Moves `bytes` of this charge into a new one.
        Charge split(std::int64_t bytes);
        // Takes `bytes` more from `budget` (the one this charge already draws on, if any).
        void grow(const std::shared_ptr<LineBudget>& budget, std::int64_t bytes);
        void reset();

      private:
        std::shared_ptr<LineBudget> budget_;
        std::int64_t bytes_ = 0;
    };

    LineBudget(std::int64_t limit, IOLoop& loop);

    std::int64_t limit() const { return limit_; }
    std::int64_t held() const { return held_.load(); }
    // The most held at once since the budget was made.
    std::int64_t peak() const { return peak_.load(); }

    // Bytes of unfinished lines were read (positive) or finished or dropped (negative). Loop thread.
    void unfinishedChanged(std::int64_t delta) { unfinished_ += delta; }

    // Loop thread. True when `reader` may read now; otherwise `resume` runs on the loop once memory has
    // been given back (or the reader has been chosen to finish its line).
    bool admit(const void* reader, bool hasUnfinishedLine, std::function<void()> resume);
    // Loop thread: the reader finished its unfinished line or closed.
    void readerSettled(const void* reader);
    // The loop is going away; nothing is posted to it afterwards.
    void detach();

  private:
    struct Waiter {
        const void* reader;
        bool hasUnfinishedLine;
        std::function<void()> resume;
    };

    void take(std::int64_t bytes);
    void giveBack(std::int64_t bytes);
    void relieve();
    void grantIfStuck();

    const std::int64_t limit_;
    std::atomic<std::int64_t> held_{0};
    std::atomic<std::int64_t> peak_{0};
    std::atomic<bool> waiting_{false};

    std::mutex loopMutex_;
    IOLoop* loop_;

    // Loop thread only.
    std::int64_t unfinished_ = 0;
    const void* overdraft_ = nullptr;
    std::vector<Waiter> waiters_;
};

}  // namespace tarnwell
