#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace tarnwell {

// An unbounded stream of values from any number of producers to one consumer. Pushing never blocks, so
// producers may push while holding their own locks; closing lets the consumer drain what is queued and
// then see the end of the stream.
template <class T>
class Channel {
  public:
    Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Queues the value; false (and the value dropped) once the channel is closed.
    bool push(T value) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            items_.push_back(std::move(value));
        }
        ready_.notify_one();
        return true;
    }

    // Ends the stream. Values queued before stay poppable.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    bool isClosed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    // Blocks until a value arrives. nullopt when the channel is closed and drained, or when `stop` is
    // requested: a consumer that was asked to stop must not go on handling values, even queued ones.
    std::optional<T> pop(std::stop_token stop) {
        // Taking the lock once before the notice means the consumer has either not yet looked at its stop or
        // already waits, so the notice is not lost.
        std::stop_callback wakeOnStop(stop, [this] {
            { std::lock_guard lock(mutex_); }
            ready_.notify_all();
        });
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !items_.empty() || closed_ || stop.stop_requested(); });
        if (stop.stop_requested() || items_.empty()) return std::nullopt;
        return takeFront();
    }

    std::optional<T> tryPop() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        return takeFront();
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

  private:
    T takeFront() {
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

    mutable std::mutex mutex_;
    // A plain condition, notified after the lock is released: the woken consumer does not wake into a held
    // lock and sleep once more, as it would with a condition that watches a stop token itself.
    std::condition_variable ready_;
    std::deque<T> items_;
    bool closed_ = false;
};

}  // namespace tarnwell
