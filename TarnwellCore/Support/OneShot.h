#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace tarnwell {

// A result delivered once, by whichever of two racing parties gets there first (for example a reply and
// a time-out). Later outcomes are ignored. Any number of threads may wait; each gets a copy.
template <class T>
class OneShot {
  public:
    OneShot() = default;
    OneShot(const OneShot&) = delete;
    OneShot& operator=(const OneShot&) = delete;

    // True when this call settled the one-shot; false when it had been settled before.
    bool resolve(T value) {
        {
            std::lock_guard lock(mutex_);
            if (settled_) return false;
            value_.emplace(std::move(value));
            settled_ = true;
        }
        settledChanged_.notify_all();
        return true;
    }

    bool fail(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            if (settled_) return false;
            error_ = std::move(error);
            settled_ = true;
        }
        settledChanged_.notify_all();
        return true;
    }

    // True once resolved or failed.
    bool isResolved() const {
        std::lock_guard lock(mutex_);
        return settled_;
    }

    // The value once settled; rethrows a failure; nullopt when `stop` is requested first.
    std::optional<T> wait(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        if (!settledChanged_.wait(lock, stop, [this] { return settled_; })) return std::nullopt;
        return outcome();
    }

    // As `wait`, but also nullopt when `timeout` passes first.
    template <class Rep, class Period>
    std::optional<T> waitFor(std::chrono::duration<Rep, Period> timeout, std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        if (!settledChanged_.wait_for(lock, stop, timeout, [this] { return settled_; })) return std::nullopt;
        return outcome();
    }

  private:
    std::optional<T> outcome() const {
        if (error_) std::rethrow_exception(error_);
        return value_;
    }

    mutable std::mutex mutex_;
    std::condition_variable_any settledChanged_;
    bool settled_ = false;
    std::optional<T> value_;
    std::exception_ptr error_;
};

}  // namespace tarnwell
