/*
 * Drives one thread that alternates between waiting in epoll and running queued jobs. Each round
 * of run checks the stop flag, waits as long as nextTimeout allows, hands ready descriptors to
 * their watchers, then lets runPosted take the posted and due jobs. An eventfd registered in the
 * same epoll set cuts the wait short when another thread posts or the destructor asks for a stop.
 * The mutex guards the two job lists and the stop flag and is released before jobs run, so a job
 * may post; the watcher map has no lock and belongs to the loop thread until it is joined.
 */
#include "TarnwellCore/Support/IOLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "TarnwellCore/Support/Thread.h"

namespace tarnwell {

namespace {

int checked(int descriptor, const char* operation) {
    if (descriptor < 0) throw std::system_error(errno, std::generic_category(), operation);
    return descriptor;
}

}  // namespace

// The epoll descriptor must be initialised first, because the initialiser of the wake descriptor
// registers with it. The thread starts last, in the body, when everything that run uses exists.
IOLoop::IOLoop(std::string threadName)
    : epoll_(checked(::epoll_create1(EPOLL_CLOEXEC), "epoll_create1")), wake_([this] {
          // Owned before it is registered, so a failing epoll_ctl closes it on the way out.
          // Non-blocking, so reading a counter that is already zero returns at once instead of
          // hanging the loop.
          FileDescriptor wake(checked(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "eventfd"));
          epoll_event event{};
          event.events = EPOLLIN;
          event.data.fd = wake.get();
          if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake.get(), &event) != 0) {
              throw std::system_error(errno, std::generic_category(), "epoll_ctl");
          }
          return wake;
      }()) {
    // Should the thread fail to start, the descriptors close with their members.
    thread_ = std::thread([this, name = std::move(threadName)] {
        setCurrentThreadName(name);
        run();
    });
}

IOLoop::~IOLoop() {
    {
        // The flag is set before the wake-up is written: a loop that missed the flag finds the
        // eventfd readable, leaves its wait and sees the flag in the next round.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
    // With the thread joined, nothing else touches the map, so it may be cleared from the
    // destroying thread.
    watchers_.clear();
}

void IOLoop::post(std::function<void()> job) {
    bool wake;
    {
        // A list that already holds jobs needs no second wake-up: either one was written for it,
        // or the loop thread posted them and will reach them before it sleeps.
        std::lock_guard lock(mutex_);
        // The loop's own thread runs what it posts before it waits again; no wake-up is needed.
        wake = posted_.empty() && !isLoopThread();
        posted_.push_back(std::move(job));
    }
    if (wake) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
    }
}

void IOLoop::postAfter(std::chrono::milliseconds delay, std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        timed_.push_back({std::chrono::steady_clock::now() + delay, std::move(job)});
    }
    // Written each time, since the loop may be asleep with a timeout computed before this job
    // existed and later than its due time.
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
}

bool IOLoop::add(int descriptor, std::uint32_t events, std::shared_ptr<Watcher> watcher) {
    epoll_event event{};
    event.events = events;
    event.data.fd = descriptor;
    // Registered with epoll first, so a refusal leaves the map as it was; a descriptor that is
    // already registered fails with EEXIST and keeps its present watcher.
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, descriptor, &event) != 0) return false;
    watchers_[descriptor] = std::move(watcher);
    return true;
}

bool IOLoop::modify(int descriptor, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = descriptor;
    // Leaves the watcher map alone, which is what allows calls from other threads.
    return ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, descriptor, &event) == 0;
}

void IOLoop::remove(int descriptor) {
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, descriptor, nullptr);
    // Dropped after the handler that asked for it returns, never under its feet.
    auto found = watchers_.find(descriptor);
    if (found == watchers_.end()) return;
    auto watcher = std::move(found->second);
    watchers_.erase(found);
    post([watcher = std::move(watcher)] {});
}

int IOLoop::nextTimeout() {
    std::lock_guard lock(mutex_);
    // Posted jobs make the wait a mere poll, and -1 lets epoll wait without limit when there is
    // nothing to run.
    if (!posted_.empty()) return 0;
    if (timed_.empty()) return -1;
    auto due = std::min_element(timed_.begin(), timed_.end(), [](const Timed& a, const Timed& b) {
                   return a.due < b.due;
               })->due;
    // Rounded up, so 1.2 ms left becomes 2: rounding down would wake the loop before the job is
    // due and make it spin. An overdue job gives a negative count, clamped to 0.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
}

void IOLoop::runPosted() {
    std::vector<std::function<void()>> jobs;
    {
        std::lock_guard lock(mutex_);
        // Jobs posted while this batch runs land in the emptied list and wait for the next round,
        // so descriptors are polled in between.
        jobs.swap(posted_);
        auto now = std::chrono::steady_clock::now();
        // Moves the due jobs to the tail, keeping their posting order. At time 10, jobs due at 5,
        // 20 and 8 become 20, 5, 8; the last two run and 20 stays.
        auto due = std::stable_partition(timed_.begin(), timed_.end(),
                                         [&](const Timed& timed) { return timed.due > now; });
        for (auto it = due; it != timed_.end(); ++it) jobs.push_back(std::move(it->job));
        timed_.erase(due, timed_.end());
    }
    for (auto& job : jobs) {
        try {
            job();
        } catch (const std::exception&) {
            // A job that ran out of something ends alone; the loop serves everyone else.
        }
    }
}

void IOLoop::run() {
    constexpr int batch = 64;
    epoll_event events[batch];
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        int count = ::epoll_wait(epoll_.get(), events, batch, nextTimeout());
        if (count < 0) {
            if (errno == EINTR) continue;
            // Nothing can be waited on any more; only the stop is left to notice.
            count = 0;
            ::usleep(100'000);
        }
        for (int index = 0; index < count; ++index) {
            int descriptor = events[index].data.fd;
            if (descriptor == wake_.get()) {
                // The read sets the counter back to zero, however many wake-ups were written;
                // otherwise epoll would report the descriptor again at once.
                std::uint64_t value;
                [[maybe_unused]] auto read = ::read(wake_.get(), &value, sizeof value);
                continue;
            }
            // Looked up afresh for each event, because an earlier handler in this batch may have
            // removed the descriptor.
            auto found = watchers_.find(descriptor);
            if (found == watchers_.end()) continue;
            // Held here, so a handler that removes itself does not end its own life mid-call.
            auto watcher = found->second;
            try {
                watcher->descriptorReady(events[index].events);
            } catch (const std::exception&) {
            }
        }
        runPosted();
    }
}

}  // namespace tarnwell
