#include "TarnwellCore/IPC/LineConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "TarnwellCore/IPC/IPCPaths.h"
#include "TarnwellCore/IPC/IPCTransportError.h"
#include "TarnwellCore/Support/Thread.h"

namespace tarnwell {

namespace {

constexpr std::size_t readChunkSize = 65536;

int makeWakeDescriptor() {
    int descriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (descriptor < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    return descriptor;
}

void addStatusFlag(int descriptor, int flag) {
    int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags | flag);
}

sockaddr_un socketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

}  // namespace

LineConnection::LineConnection(int descriptor, std::string label, std::string threadTag, Limits limits)
    : descriptor_(descriptor),
      wakeDescriptor_(makeWakeDescriptor()),
      label_(std::move(label)),
      threadTag_(std::move(threadTag)),
      limits_(limits) {
    addStatusFlag(descriptor_, O_NONBLOCK);
}

LineConnection::~LineConnection() {
    close();
    if (reader_.joinable()) reader_.join();
    if (writer_.joinable()) writer_.join();
    ::close(descriptor_);
    ::close(wakeDescriptor_);
}

void LineConnection::start(LineHandler onLine, CloseHandler onClose) {
    onLine_ = std::move(onLine);
    onClose_ = std::move(onClose);
    writer_ = std::jthread([this] { writeLoop(); });
    reader_ = std::jthread([this] { readLoop(); });
}

bool LineConnection::send(std::string bytes) {
    if (closed_.load()) return false;
    auto count = static_cast<std::int64_t>(bytes.size());
    if (queuedBytes_.fetch_add(count) + count > limits_.maxQueuedBytes) {
        queuedBytes_.fetch_sub(count);
        close();
        return false;
    }
    {
        std::lock_guard lock(writeMutex_);
        writeJobs_.push_back(std::move(bytes));
    }
    writeReady_.notify_one();
    return true;
}

void LineConnection::close() {
    bool expected = false;
    if (!closed_.compare_exchange_strong(expected, true)) return;
    ::shutdown(descriptor_, SHUT_RDWR);
    // The eventfd stays readable from now on, which ends every poll of both threads.
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeDescriptor_, &one, sizeof one);
    { std::lock_guard lock(writeMutex_); }
    writeReady_.notify_all();
}

void LineConnection::readLoop() {
    setCurrentThreadName(threadTag_ + ".r");
    while (!closed_.load()) {
        pollfd descriptors[2] = {{descriptor_, POLLIN, 0}, {wakeDescriptor_, POLLIN, 0}};
        if (::poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR) continue;
            close();
            break;
        }
        if (descriptors[1].revents != 0) break;
        if (!readAvailable()) break;
    }
    if (onClose_) onClose_();
}

// Reads until the socket has nothing more; false once the connection is closed.
bool LineConnection::readAvailable() {
    char chunk[readChunkSize];
    for (;;) {
        ssize_t count = ::read(descriptor_, chunk, sizeof chunk);
        if (count > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(count));
            extractLines();
            if (closed_.load()) return false;
            continue;
        }
        if (count == 0) {
            // The peer closed its end; an unfinished line is dropped.
            close();
            return false;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        close();
        return false;
    }
}

void LineConnection::extractLines() {
    std::vector<std::string> lines;
    std::size_t lineStart = 0;
    for (std::size_t position = buffer_.find('\n', scanned_); position != std::string::npos;
         position = buffer_.find('\n', lineStart)) {
        lines.emplace_back(buffer_, lineStart, position - lineStart);
        lineStart = position + 1;
    }
    if (lineStart > 0) buffer_.erase(0, lineStart);
    scanned_ = buffer_.size();
    for (const auto& line : lines) {
        if (closed_.load()) return;
        if (onLine_) onLine_(line);
    }
    if (buffer_.size() > limits_.maxLineBytes) close();
}

void LineConnection::writeLoop() {
    setCurrentThreadName(threadTag_ + ".w");
    for (;;) {
        std::string job;
        {
            std::unique_lock lock(writeMutex_);
            writeReady_.wait(lock, [this] { return !writeJobs_.empty() || closed_.load(); });
            if (writeJobs_.empty()) return;
            job = std::move(writeJobs_.front());
            writeJobs_.pop_front();
        }
        writeAll(job);
        queuedBytes_.fetch_sub(static_cast<std::int64_t>(job.size()));
    }
}

void LineConnection::writeAll(const std::string& bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        if (closed_.load()) return;
        ssize_t count = ::send(descriptor_, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
        if (count > 0) {
            offset += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitForWritable();
            continue;
        }
        close();
        return;
    }
}

void LineConnection::waitForWritable() {
    pollfd descriptors[2] = {{descriptor_, POLLOUT, 0}, {wakeDescriptor_, POLLIN, 0}};
    while (::poll(descriptors, 2, -1) < 0 && errno == EINTR) {
    }
}

int LineConnection::connect(const std::string& path, std::chrono::milliseconds timeout) {
    IPCPaths::validateSocketPath(path);
    int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0) throw IPCTransportError::system("socket", path, errno);

    auto fail = [&](int code) {
        ::close(descriptor);
        throw IPCTransportError::system("connect", path, code);
    };
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto remainingMilliseconds = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(left.count(), 1 << 30)));
    };

    sockaddr_un address = socketAddress(path);
    // A full backlog makes a non-blocking Unix connect fail with EAGAIN instead of waiting, and poll cannot
    // tell when room appears, so the attempt is repeated with a growing pause until the deadline.
    int pause = 1;
    for (;;) {
        if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
        int code = errno;
        if (code == EINTR) continue;
        if (code == EINPROGRESS) {
            pollfd writable{descriptor, POLLOUT, 0};
            int ready;
            while ((ready = ::poll(&writable, 1, remainingMilliseconds())) < 0 && errno == EINTR) {
            }
            if (ready == 0) fail(ETIMEDOUT);
            int result = 0;
            socklen_t length = sizeof result;
            if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &result, &length) < 0) fail(errno);
            if (result != 0) fail(result);
            break;
        }
        if (code != EAGAIN) fail(code);
        int left = remainingMilliseconds();
        if (left == 0) fail(ETIMEDOUT);
        ::poll(nullptr, 0, std::min(pause, left));
        pause = std::min(pause * 2, 50);
    }

    // Callers get a blocking descriptor, as from a plain connect; LineConnection switches it back.
    int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    return descriptor;
}

}  // namespace tarnwell
