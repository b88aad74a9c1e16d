#include "TarnwellCore/IPC/LineConnection.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "TarnwellCore/IPC/IPCPaths.h"
#include "TarnwellCore/IPC/IPCTransportError.h"
#include "TarnwellCore/Support/FileDescriptor.h"

namespace tarnwell {

namespace {

constexpr std::size_t readChunkSize = 65536;
// A line in pieces that refers to fewer bytes than this is copied into one string to be written.
constexpr std::size_t minimumSplicedBytes = 65536;
// Bytes of a line in pieces gathered for one write.
constexpr std::size_t writeBlockSize = 256 * 1024;

void addStatusFlag(int descriptor, int flag) {
    int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags | flag);
}

// The read buffer of the calling thread, allocated at its first read: a thread-local array would be zeroed
// in every thread the process starts, readers or not.
char* readChunk() {
    static thread_local std::unique_ptr<char[]> chunkStorage;
    if (!chunkStorage) chunkStorage.reset(new char[readChunkSize]);
    return chunkStorage.get();
}

// The block a line in pieces is gathered into, per writing thread, allocated at its first such write.
char* writeBlock() {
    static thread_local std::unique_ptr<char[]> blockStorage;
    if (!blockStorage) blockStorage.reset(new char[writeBlockSize]);
    return blockStorage.get();
}

sockaddr_un socketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

}  // namespace

LineConnection::LineConnection(IOLoop& loop, int descriptor, std::string label, Limits limits,
                               std::shared_ptr<LineBudget> budget,
                               std::shared_ptr<WriteBacklogBudget> writeBudget)
    : loop_(loop),
      descriptor_(descriptor),
      label_(std::move(label)),
      limits_(limits),
      budget_(std::move(budget)),
      writeBudget_(std::move(writeBudget)) {
    addStatusFlag(descriptor_, O_NONBLOCK);
}

LineConnection::~LineConnection() {
    // The loop holds the connection while it is registered, so here it is not (or never was).
    if (!finished_) ::close(descriptor_);
    if (writeBudget_) writeBudget_->writerClosed(this);
}

std::unique_lock<std::mutex> LineConnection::readingLock() {
    // A budget calls back into its readers while they read; they are the loop's alone and need no lock.
    if (budget_) return {};
    return std::unique_lock(readMutex_);
}

void LineConnection::start(LineHandler onLine, CloseHandler onClose) {
    onLine_ = std::move(onLine);
    onClose_ = std::move(onClose);
    loop_.post([self = shared_from_this()] { self->register_(); });
}

void LineConnection::register_() {
    if (closed_.load()) {
        finishClose();
        return;
    }
    auto lock = readingLock();
    interest_ = directReader_ ? 0u : std::uint32_t{EPOLLIN};
    if (!loop_.add(descriptor_, interest_, shared_from_this())) {
        lock = {};
        close();
        return;
    }
    registered_ = true;
    updateInterestLocked();
}

bool LineConnection::send(std::string bytes) {
    return queue(WriteJob{std::move(bytes), std::nullopt, 0});
}

bool LineConnection::send(SplicedLine line) {
    if (line.splicedBytes() < minimumSplicedBytes) return send(line.flattened());
    return queue(WriteJob{{}, std::move(line), 0});
}

bool LineConnection::queue(WriteJob job) {
    if (closed_.load()) return false;
    auto count = static_cast<std::int64_t>(job.size());
    if (queuedBytes_.fetch_add(count) + count > limits_.maxQueuedBytes) {
        queuedBytes_.fetch_sub(count);
        close();
        return false;
    }
    // Over the budget of all connections, those with the most unread bytes end first, this one perhaps.
    if (writeBudget_ && !writeBudget_->take(shared_from_this(), count)) {
        queuedBytes_.fetch_sub(count);
        close();
        return false;
    }
    bool failed = false;
    bool arm = false;
    {
        std::lock_guard lock(writeMutex_);
        if (writeClosed_) {
            queuedBytes_.fetch_sub(count);
            if (writeBudget_) writeBudget_->giveBack(this, count);
            return false;
        }
        writeJobs_.push_back(std::move(job));
        // Written at once when nothing waits before it; the loop finishes what the socket does not take.
        if (!waitingToWrite_) {
            failed = !flushLocked();
            if (!failed && !writeJobs_.empty()) arm = waitingToWrite_ = true;
        }
    }
    if (failed) {
        close();
        return true;
    }
    if (arm) loop_.post([self = shared_from_this()] { self->updateInterest(); });
    return true;
}

bool LineConnection::flushLocked() {
    while (!writeJobs_.empty()) {
        WriteJob& job = writeJobs_.front();
        ssize_t count;
        if (!job.spliced) {
            count = ::send(descriptor_, job.bytes.data() + writeOffset_, job.bytes.size() - writeOffset_,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        } else {
            // Gathered into a block this thread keeps, one write at a time: a record's text and the comma
            // after it are pieces of a few hundred bytes and one, which the socket takes far more slowly
            // as separate pieces than as one block.
            const auto& pieces = job.spliced->pieces();
            char* const block = writeBlock();
            std::size_t filled = 0;
            for (std::size_t index = job.piece; index < pieces.size() && filled < writeBlockSize; ++index) {
                std::string_view bytes = job.spliced->bytes(pieces[index]);
                if (index == job.piece) bytes.remove_prefix(writeOffset_);
                const std::size_t taken = std::min(bytes.size(), writeBlockSize - filled);
                std::memcpy(block + filled, bytes.data(), taken);
                filled += taken;
            }
            count = ::send(descriptor_, block, filled, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        if (count > 0) {
            bool done;
            if (!job.spliced) {
                writeOffset_ += static_cast<std::size_t>(count);
                done = writeOffset_ == job.bytes.size();
            } else {
                const auto& pieces = job.spliced->pieces();
                auto written = static_cast<std::size_t>(count);
                while (written > 0) {
                    const std::size_t left = pieces[job.piece].size - writeOffset_;
                    if (written < left) {
                        writeOffset_ += written;
                        break;
                    }
                    written -= left;
                    ++job.piece;
                    writeOffset_ = 0;
                }
                done = job.piece == pieces.size();
            }
            if (done) {
                queuedBytes_.fetch_sub(static_cast<std::int64_t>(job.size()));
                if (writeBudget_) writeBudget_->giveBack(this, static_cast<std::int64_t>(job.size()));
                writeJobs_.pop_front();
                writeOffset_ = 0;
            }
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
    return true;
}

void LineConnection::close() {
    bool expected = false;
    if (!closed_.compare_exchange_strong(expected, true)) return;
    ::shutdown(descriptor_, SHUT_RDWR);
    loop_.post([self = shared_from_this()] { self->finishClose(); });
}

void LineConnection::finishClose() {
    if (finished_) return;
    std::size_t released;
    CloseHandler onClose;
    {
        auto lock = readingLock();
        finished_ = true;
        if (registered_) loop_.remove(descriptor_);
        registered_ = false;
        released = buffer_.capacity();
        {
            std::lock_guard writeLock(writeMutex_);
            writeClosed_ = true;
            for (const auto& job : writeJobs_) released += job.capacity();
            writeJobs_.clear();
            writeJobs_.shrink_to_fit();
            if (writeBudget_) writeBudget_->writerClosed(this);
            waitingToWrite_ = false;
            // A thread reading in the loop's place may still wait on the descriptor: it closes it as it
            // leaves.
            if (directReader_) {
                closeDeferred_ = true;
            } else {
                ::close(descriptor_);
            }
        }
        if (budget_) {
            budget_->unfinishedChanged(-static_cast<std::int64_t>(buffer_.size()));
            budget_->readerSettled(this);
        }
        std::string().swap(buffer_);
        bufferCharge_.reset();
        onClose = std::move(onClose_);
        // The handlers may hold their owner, which holds this connection.
        onLine_ = nullptr;
        onClose_ = nullptr;
    }
    // Large buffers go back to the system now rather than staying in the allocator's free lists.
    if (released > (std::size_t{1} << 20)) ::malloc_trim(0);
    if (onClose) onClose();
}

void LineConnection::updateInterest() {
    auto lock = readingLock();
    updateInterestLocked();
}

void LineConnection::updateInterestLocked() {
    if (!registered_ || finished_) return;
    bool writing;
    {
        std::lock_guard lock(writeMutex_);
        writing = waitingToWrite_;
    }
    const bool reading = !readPaused_ && !ownerHold_ && !directReader_;
    std::uint32_t wanted = (reading ? std::uint32_t{EPOLLIN} : 0u) | (writing ? std::uint32_t{EPOLLOUT} : 0u);
    if (wanted == interest_) return;
    if (!loop_.modify(descriptor_, wanted)) {
        close();
        return;
    }
    interest_ = wanted;
}

void LineConnection::descriptorReady(std::uint32_t events) {
    try {
        serve(events);
    } catch (const std::exception&) {
        // Out of memory for this connection's lines: it ends, the others go on.
        close();
    }
}

void LineConnection::serve(std::uint32_t events) {
    if (finished_) return;
    if (closed_.load()) {
        finishClose();
        return;
    }
    if ((events & EPOLLOUT) != 0) {
        bool failed;
        bool done;
        {
            std::lock_guard lock(writeMutex_);
            failed = !flushLocked();
            done = writeJobs_.empty();
            if (done) waitingToWrite_ = false;
        }
        if (failed) {
            close();
            return;
        }
        if (done) updateInterest();
    }
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) {
        // A peer that is gone can send nothing more: what is left is read even while waiting for memory,
        // so that its end is noticed instead of reported again and again.
        readAvailable((events & (EPOLLHUP | EPOLLERR)) != 0);
    }
}

void LineConnection::holdReading(bool hold) {
    auto lock = readingLock();
    if (ownerHold_ == hold) return;
    ownerHold_ = hold;
    if (!hold && !finished_ && !closed_.load()) readPaused_ = false;
    updateInterestLocked();
}

// With readingLock() held.
bool LineConnection::admitted() {
    if (ownerHold_) {
        readPaused_ = true;
        updateInterestLocked();
        return false;
    }
    if (!budget_) return true;
    readPaused_ = true;
    std::weak_ptr<LineConnection> weak = weak_from_this();
    if (budget_->admit(this, !buffer_.empty(), [weak] {
            if (auto self = weak.lock()) self->resumeReading();
        })) {
        readPaused_ = false;
    }
    if (readPaused_) updateInterestLocked();
    return !readPaused_;
}

void LineConnection::resumeReading() {
    auto lock = readingLock();
    if (finished_ || closed_.load() || ownerHold_) return;
    readPaused_ = false;
    updateInterestLocked();
}

void LineConnection::readAvailable(bool peerGone) {
    auto lock = readingLock();
    // A thread reads in the loop's place and takes what comes.
    if (directReader_) return;
    char* const chunk = readChunk();
    // A few chunks per turn, so that one busy peer does not hold up the others.
    for (int turn = 0; turn < 8 || peerGone; ++turn) {
        if (!peerGone && !admitted()) return;
        ssize_t count = ::read(descriptor_, chunk, readChunkSize);
        if (count > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(count));
            if (budget_) {
                bufferCharge_.grow(budget_, count);
                budget_->unfinishedChanged(count);
            }
            extractLines();
            if (closed_.load()) return;
            // A short read took all the socket held: the level-triggered loop reports what comes next, so
            // another read that would only fail with EAGAIN is saved.
            if (!peerGone && static_cast<std::size_t>(count) < readChunkSize) return;
            continue;
        }
        if (count == 0) {
            // The peer closed its end; an unfinished line is dropped.
            close();
            return;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        close();
        return;
    }
}

void LineConnection::extractLines() {
    std::vector<Line> lines;
    std::size_t lineStart = 0;
    for (std::size_t position = buffer_.find('\n', scanned_); position != std::string::npos;
         position = buffer_.find('\n', lineStart)) {
        Line line;
        line.charge = bufferCharge_.split(static_cast<std::int64_t>(position - lineStart + 1));
        if (lineStart == 0 && buffer_.size() - position - 1 < readChunkSize) {
            // One long line and a short tail: the line takes the buffer instead of a copy.
            std::string rest = buffer_.substr(position + 1);
            line.bytes = std::move(buffer_);
            line.bytes.resize(position);
            buffer_ = std::move(rest);
            lineStart = 0;
            lines.push_back(std::move(line));
            if (budget_) budget_->unfinishedChanged(-static_cast<std::int64_t>(position + 1));
            continue;
        }
        line.bytes.assign(buffer_, lineStart, position - lineStart);
        if (budget_) budget_->unfinishedChanged(-static_cast<std::int64_t>(position - lineStart + 1));
        lines.push_back(std::move(line));
        lineStart = position + 1;
    }
    if (lineStart > 0) buffer_.erase(0, lineStart);
    if (buffer_.empty() && buffer_.capacity() > readChunkSize) std::string().swap(buffer_);
    scanned_ = buffer_.size();
    if (!lines.empty() && budget_) budget_->readerSettled(this);
    for (auto& line : lines) {
        if (closed_.load()) return;
        if (onLine_) onLine_(std::move(line));
    }
    if (buffer_.size() > limits_.maxLineBytes) close();
}

// The reading of `readOnThisThread`, while this thread reads in the loop's place.
LineConnection::DirectRead LineConnection::readUntil(const std::function<bool()>& satisfied,
                                                     std::stop_token stop, int wake) {
    char* const chunk = readChunk();
    // Waits before the first read: what the caller waits for has only just been asked for.
    bool drained = true;
    for (;;) {
        {
            std::lock_guard lock(readMutex_);
            if (satisfied()) return DirectRead::satisfied;
            if (closed_.load()) return DirectRead::closed;
            if (stop.stop_requested()) return DirectRead::stopped;
            if (!drained) {
                ssize_t count = ::read(descriptor_, chunk, readChunkSize);
                if (count > 0) {
                    buffer_.append(chunk, static_cast<std::size_t>(count));
                    extractLines();
                    // A short read took all the socket held.
                    drained = static_cast<std::size_t>(count) < readChunkSize;
                    continue;
                }
                if (count < 0 && errno == EINTR) continue;
                if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    close();
                    continue;
                }
            }
        }
        pollfd ready[2] = {{descriptor_, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0 && errno != EINTR) {
            // Waiting here failed; the loop reads again.
            return DirectRead::refused;
        }
        if ((ready[1].revents & POLLIN) != 0) {
            std::uint64_t value;
            [[maybe_unused]] auto read = ::read(wake, &value, sizeof value);
        }
        drained = false;
    }
}

LineConnection::DirectRead LineConnection::readOnThisThread(const std::function<bool()>& satisfied,
                                                            std::stop_token stop,
                                                            const std::function<void()>& started) {
    if (budget_) return DirectRead::refused;
    int wake;
    {
        std::lock_guard lock(readMutex_);
        if (directReader_ || finished_ || closed_.load()) return DirectRead::refused;
        if (!directWake_) {
            directWake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            if (!directWake_) return DirectRead::refused;
        }
        wake = directWake_.get();
        directReader_ = true;
        // The loop stops waiting for input here; changing what it waits for does not wake it.
        updateInterestLocked();
    }
    std::stop_callback wakeOnStop(stop, [wake] {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake, &one, sizeof one);
    });
    DirectRead outcome = DirectRead::closed;
    try {
        if (started) started();
        outcome = readUntil(satisfied, stop, wake);
    } catch (const std::exception&) {
        // Out of memory for this connection's lines: it ends, as when the loop reads.
        close();
    }
    std::lock_guard lock(readMutex_);
    directReader_ = false;
    if (closeDeferred_) {
        ::close(descriptor_);
    } else {
        updateInterestLocked();
    }
    return outcome;
}

int LineConnection::connect(const std::string& path, std::chrono::milliseconds timeout) {
    IPCPaths::validateSocketPath(path);
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) throw IPCTransportError::system("socket", path, errno);
    const int descriptor = socket.get();

    // The socket closes on the way out.
    auto fail = [&](int code) { throw IPCTransportError::system("connect", path, code); };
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
    return socket.release();
}

}  // namespace tarnwell
