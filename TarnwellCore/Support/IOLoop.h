#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "TarnwellCore/Support/FileDescriptor.h"

namespace tarnwell {

// One thread that waits on many descriptors at once (epoll) and runs their handlers, plus jobs posted
// from any thread and jobs due after a pause. However many sockets it serves, it is one thread.
//
// Registrations and removals are made on the loop's own thread (from a handler or a posted job); `post`,
// `postAfter` and `modify` are for any thread (a change of interest does not wake the loop).
class IOLoop {
  public:
    // Called on the loop's thread with the epoll events that fired.
    class Watcher {
      public:
        virtual ~Watcher() = default;
        virtual void descriptorReady(std::uint32_t events) = 0;
    };

    // Throws std::system_error when the epoll instance, its wake descriptor or the thread cannot be made.
    explicit IOLoop(std::string threadName);
    // Runs no further jobs, joins the thread and drops every registration.
    ~IOLoop();

    IOLoop(const IOLoop&) = delete;
    IOLoop& operator=(const IOLoop&) = delete;

    void post(std::function<void()> job);
    void postAfter(std::chrono::milliseconds delay, std::function<void()> job);
    bool isLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    // The loop keeps the watcher alive while it is registered. False (errno set) when epoll refused the
    // descriptor. `add` and `remove` on the loop thread only.
    bool add(int descriptor, std::uint32_t events, std::shared_ptr<Watcher> watcher);
    bool modify(int descriptor, std::uint32_t events);
    void remove(int descriptor);

  private:
    struct Timed {
        std::chrono::steady_clock::time_point due;
        std::function<void()> job;
    };

    void run();
    void runPosted();
    int nextTimeout();

    const FileDescriptor epoll_;
    const FileDescriptor wake_;

    std::mutex mutex_;
    std::vector<std::function<void()>> posted_;
    std::vector<Timed> timed_;
    bool stopping_ = false;

    // Loop thread only.
    std::unordered_map<int, std::shared_ptr<Watcher>> watchers_;

    std::thread thread_;
};

}  // namespace tarnwell
