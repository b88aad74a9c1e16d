/*
 * Helpers for tests that play a connection's peer themselves. State changed on other threads goes
 * through a Monitor, whose one mutex covers the change, the waiting and the reading. The socket
 * functions make a connected pair, send bytes whole and take lines back out.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/TemporaryDirectory.h"

namespace tarnwell::testing {

// Waits for conditions that other threads make true. The limit only keeps a broken test from hanging.
class Monitor {
  public:
    // The change runs with the mutex held, so calling this monitor again from inside it would
    // deadlock.
    template <typename Change>
    void update(Change&& change) {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }

    bool waitUntil(const std::function<bool()>& condition) {
        std::unique_lock lock(mutex_);
        // False if the condition still fails after 30 seconds.
        return changed_.wait_for(lock, std::chrono::seconds(30), condition);
    }

    // Plain `auto` returns a copy, so no reference outlives the lock.
    template <typename Read>
    auto read(Read&& reading) {
        std::lock_guard lock(mutex_);
        return reading();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// The caller closes both descriptors.
inline std::pair<int, int> socketPair() {
    int descriptors[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, descriptors) != 0) {
        throw std::runtime_error("socketpair failed");
    }
    return {descriptors[0], descriptors[1]};
}

inline void writeAllBytes(int descriptor, const std::string& bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        // May take only part of the bytes; a closed peer gives an error instead of SIGPIPE.
        ssize_t count = ::send(descriptor, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
        ASSERT_GT(count, 0);
        offset += static_cast<std::size_t>(count);
    }
}

// Reads one line (without its line feed) from a blocking descriptor; empty optional at end of stream.
inline std::optional<std::string> readLine(int descriptor, std::string& pending) {
    for (;;) {
        auto position = pending.find('\n');
        if (position != std::string::npos) {
            std::string line = pending.substr(0, position);
            // Later bytes stay for the next call: "a\nb" returns "a" and leaves "b", so pass the
            // same `pending` each time.
            pending.erase(0, position + 1);
            return line;
        }
        char chunk[65536];
        ssize_t count = ::read(descriptor, chunk, sizeof chunk);
        if (count <= 0) return std::nullopt;
        pending.append(chunk, static_cast<std::size_t>(count));
    }
}

}  // namespace tarnwell::testing
