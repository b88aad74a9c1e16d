#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tarnwell {

class LineConnection;

// The memory that all connections sharing it may hold in bytes queued for writing and not yet taken by
// their peers. A peer that never reads would otherwise keep everything sent to it, each connection up to
// its own cap; above the limit the connections holding the most are ended, largest first, until what is
// queued fits again. A peer that keeps reading holds little and is never the one ended.
//
// Any thread. The lock is taken under a connection's write lock and never the other way round; the
// connections it ends are closed after it is released.
class WriteBacklogBudget {
  public:
    explicit WriteBacklogBudget(std::int64_t limit) : limit_(limit) {}

    WriteBacklogBudget(const WriteBacklogBudget&) = delete;
    WriteBacklogBudget& operator=(const WriteBacklogBudget&) = delete;

    std::int64_t limit() const { return limit_; }
    std::int64_t held() const;
    // The most held at once since the budget was made.
    std::int64_t peak() const;

    // Takes `bytes` for `writer`'s queue. When the total would pass the limit, the writers holding the most
    // (counting `writer` with these bytes) are closed, largest first, until the rest fits; what they held
    // counts as given back at once. False, with nothing taken, when `writer` is one of them or has closed.
    bool take(const std::shared_ptr<LineConnection>& writer, std::int64_t bytes);
    // `writer` wrote (or dropped) `bytes` that it had taken. Bytes of a writer that was ended are ignored.
    void giveBack(const LineConnection* writer, std::int64_t bytes);
    // `writer` closed: whatever it still held is given back.
    void writerClosed(const LineConnection* writer);

  private:
    struct Account {
        std::int64_t bytes = 0;
        std::weak_ptr<LineConnection> writer;
    };

    const std::int64_t limit_;
    mutable std::mutex mutex_;
    std::int64_t held_ = 0;
    std::int64_t peak_ = 0;
    // Only writers that hold bytes have an account.
    std::unordered_map<const LineConnection*, Account> accounts_;
};

}  // namespace tarnwell
