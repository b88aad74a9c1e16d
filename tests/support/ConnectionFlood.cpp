/*
 * Sends the line to each socket without blocking, then polls them together until each one has
 * answered or ended or the deadline passes; whatever is still open then counts as neither.
 */
#include "tests/support/ConnectionFlood.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace tarnwell::testing {

FloodOutcome sendToEach(const std::vector<int>& descriptors, const std::string& line,
                        std::chrono::milliseconds timeout) {
    std::vector<pollfd> waiting;
    for (int descriptor : descriptors) {
        // A refused connection may already be reset: that is its answer.
        [[maybe_unused]] auto sent = ::send(descriptor, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        waiting.push_back({descriptor, POLLIN, 0});
    }
    FloodOutcome outcome;
    std::size_t open = waiting.size();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (::poll(waiting.data(), waiting.size(), 200) <= 0) continue;
        for (auto& entry : waiting) {
            if (entry.fd < 0 || entry.revents == 0) continue;
            char chunk[4096];
            const ssize_t count = ::recv(entry.fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // Received bytes count as an answer; 0, an orderly close, or an error such as a reset
            // counts as ended.
            ++(count > 0 ? outcome.answered : outcome.ended);
            // poll skips negative descriptors, so a socket is counted once.
            entry.fd = -1;
            --open;
        }
    }
    outcome.neither = open;
    return outcome;
}

}  // namespace tarnwell::testing
