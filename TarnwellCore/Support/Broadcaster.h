#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "TarnwellCore/Support/Channel.h"

namespace tarnwell {

// Sends every value to each live subscriber's channel. Subscribers unsubscribe by dropping their channel
// or closing it; the broadcaster keeps only weak references, so a forgotten subscriber never keeps a
// queue growing. Sends happen under the broadcaster's lock, so every subscriber sees them in send order.
template <class T>
class Broadcaster {
  public:
    Broadcaster() = default;
    Broadcaster(const Broadcaster&) = delete;
    Broadcaster& operator=(const Broadcaster&) = delete;

    // A new channel that receives every value sent from now on. After `finish` it is already closed.
    std::shared_ptr<Channel<T>> subscribe() {
        auto channel = std::make_shared<Channel<T>>();
        std::lock_guard lock(mutex_);
        if (finished_) {
            channel->close();
        } else {
            subscribers_.push_back(channel);
        }
        return channel;
    }

    void send(const T& value) {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        std::erase_if(subscribers_, [&](const std::weak_ptr<Channel<T>>& weak) {
            auto channel = weak.lock();
            return !channel || !channel->push(value);
        });
    }

    // Closes every subscriber's channel; later sends are dropped and later subscribers get a closed channel.
    void finish() {
        std::vector<std::weak_ptr<Channel<T>>> subscribers;
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
            subscribers.swap(subscribers_);
        }
        for (const auto& weak : subscribers) {
            if (auto channel = weak.lock()) channel->close();
        }
    }

    bool isFinished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }

    // Subscribers whose channel is still referenced and open.
    std::size_t subscriberCount() {
        std::lock_guard lock(mutex_);
        std::erase_if(subscribers_, [](const std::weak_ptr<Channel<T>>& weak) {
            auto channel = weak.lock();
            return !channel || channel->isClosed();
        });
        return subscribers_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<Channel<T>>> subscribers_;
    bool finished_ = false;
};

}  // namespace tarnwell
