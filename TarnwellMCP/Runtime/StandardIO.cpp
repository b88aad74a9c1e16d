#include "TarnwellMCP/Runtime/StandardIO.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <optional>
#include <vector>

#include "TarnwellCore/Support/FileDescriptor.h"
#include "TarnwellMCP/Runtime/DescriptorLineSource.h"
#include "TarnwellMCP/Runtime/LineSplitter.h"

namespace tarnwell::mcp::StandardIO {

namespace {

// Wakes a reader blocked in poll when its owner asks it to stop.
class WakeEvent {
  public:
    WakeEvent() : descriptor_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    int descriptor() const { return descriptor_.get(); }
    void signal() const {
        if (!descriptor_) return;
        std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(descriptor_.get(), &one, sizeof one);
    }

  private:
    FileDescriptor descriptor_;
};

// Waits until `descriptor` can be read. False when stopped (or when waiting itself fails).
bool waitReadable(int descriptor, const WakeEvent& wake, const std::stop_token& stop) {
    for (;;) {
        if (stop.stop_requested()) return false;
        std::array<pollfd, 2> watched{pollfd{descriptor, POLLIN, 0}, pollfd{wake.descriptor(), POLLIN, 0}};
        nfds_t count = wake.descriptor() >= 0 ? 2 : 1;
        int ready = ::poll(watched.data(), count, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (stop.stop_requested()) return false;
        // End of input and errors show as POLLHUP or POLLERR; the read that follows tells which.
        if (watched[0].revents != 0) return true;
    }
}

std::mutex& writeLock(int descriptor) {
    static std::array<std::mutex, 3> standardStreams;
    static std::mutex others;
    if (descriptor >= 0 && descriptor < 3) return standardStreams[static_cast<std::size_t>(descriptor)];
    return others;
}

}  // namespace

LineReader::LineReader(int descriptor)
    : lines_(std::make_shared<Channel<std::string>>()),
      thread_(std::string(readerThreadName),
              [descriptor, lines = lines_](std::stop_token stop) { readLoop(descriptor, *lines, stop); }) {}

LineReader::~LineReader() = default;

std::unique_ptr<LineReader> lines(int descriptor) {
    return std::make_unique<LineReader>(descriptor);
}

void readLines(int descriptor, const std::function<void(std::string line)>& onLine, std::stop_token stop) {
    // A reader that nobody can stop just blocks in read; one that can be stopped waits in poll beside a
    // wake-up descriptor.
    if (!stop.stop_possible()) {
        DescriptorLineSource source(descriptor);
        while (auto line = source.next()) onLine(std::move(*line));
        return;
    }
    WakeEvent wake;
    std::stop_callback wakeOnStop(stop, [&wake] { wake.signal(); });
    LineSplitter splitter;
    std::vector<char> chunk(64 * 1024);
    while (waitReadable(descriptor, wake, stop)) {
        ssize_t count = ::read(descriptor, chunk.data(), chunk.size());
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A read error ends the input like its end does: the rest of the helper only needs the stream to
        // end.
        if (count <= 0) break;
        for (auto& line : splitter.append(std::string_view(chunk.data(), static_cast<std::size_t>(count)))) {
            onLine(std::move(line));
        }
    }
    if (auto last = splitter.flush()) onLine(std::move(*last));
}

void readLoop(int descriptor, Channel<std::string>& lines, std::stop_token stop) {
    readLines(
        descriptor, [&lines](std::string line) { lines.push(std::move(line)); }, stop);
    lines.close();
}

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
