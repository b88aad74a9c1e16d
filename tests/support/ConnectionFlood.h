#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace tarnwell::testing {

// What became of the connections of a flood within the time given: answered, ended by the server, or
// neither.
struct FloodOutcome {
    std::size_t answered = 0;
    std::size_t ended = 0;
    std::size_t neither = 0;
};

// Sends `line` on every connected socket and sorts them by what happens within `timeout`.
FloodOutcome sendToEach(const std::vector<int>& descriptors, const std::string& line,
                        std::chrono::milliseconds timeout);

}  // namespace tarnwell::testing
