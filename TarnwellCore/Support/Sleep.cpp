#include "TarnwellCore/Support/Sleep.h"

#include <condition_variable>
#include <mutex>

namespace tarnwell {

bool sleepFor(std::chrono::steady_clock::duration duration, std::stop_token stop) {
    return sleepUntil(std::chrono::steady_clock::now() + duration, std::move(stop));
}

bool sleepUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    // A private condition variable: nothing but the stop request or the deadline ever wakes it.
    std::mutex mutex;
    std::condition_variable_any wakeUp;
    std::unique_lock lock(mutex);
    wakeUp.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace tarnwell
