/*
 * Writes a whole message to a descriptor while holding that descriptor's lock, so a partial write
 * is followed by its own rest.
 */
#include "TarnwellMCP/Runtime/StandardIO.h"

#include <errno.h>
#include <unistd.h>

#include <array>
#include <mutex>

namespace tarnwell::mcp::StandardIO {

namespace {

// Descriptors 0 to 2 have a mutex each; all others, negative ones included, share one.
std::mutex& writeLock(int descriptor) {
    static std::array<std::mutex, 3> standardStreams;
    static std::mutex others;
    if (descriptor >= 0 && descriptor < 3) return standardStreams[static_cast<std::size_t>(descriptor)];
    return others;
}

}  // namespace

void write(std::string_view bytes, int descriptor) {
    std::lock_guard lock(writeLock(descriptor));
    while (!bytes.empty()) {
        ssize_t count = ::write(descriptor, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

}  // namespace tarnwell::mcp::StandardIO
