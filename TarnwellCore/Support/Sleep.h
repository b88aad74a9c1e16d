#pragma once

#include <chrono>
#include <stop_token>

namespace tarnwell {

// Sleeps on the monotonic clock. True when the time passed; false as soon as `stop` is requested.
bool sleepFor(std::chrono::steady_clock::duration duration, std::stop_token stop);
bool sleepUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop);

}  // namespace tarnwell
