#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "TarnwellCore/IPC/LineBudget.h"
#include "TarnwellCore/IPC/SplicedLine.h"
#include "TarnwellCore/IPC/WriteBacklogBudget.h"
#include "TarnwellCore/Support/FileDescriptor.h"
#include "TarnwellCore/Support/IOLoop.h"

namespace tarnwell {

// One connected Unix-domain stream socket that carries newline-terminated lines, served by an IOLoop: the
// loop reads and hands every received line to the owner; the owner's lines are written whole and in
// order, at once when the socket takes them and otherwise by the loop when it can. Nothing is thrown after
// creation; every failure, a peer close, an over-long line or an over-full write backlog ends in a close
// that the owner learns of through `onClose`. Closing gives back every buffer at once.
class LineConnection : public IOLoop::Watcher, public std::enable_shared_from_this<LineConnection> {
  public:
    struct Limits {
        // A line may grow to this many bytes before its line feed; one byte more closes the connection.
        std::size_t maxLineBytes = 64u << 20;
        // Bytes accepted by `send` and not yet written; a send that would exceed it closes the connection.
        std::int64_t maxQueuedBytes = std::int64_t{256} << 20;
    };

    // One received line without its line feed, with its share of the budget (empty without one).
    struct Line {
        std::string bytes;
        LineBudget::Charge charge;
    };

    using LineHandler = std::function<void(Line line)>;
    using CloseHandler = std::function<void()>;

    // Takes ownership of a connected stream socket and makes it non-blocking. `budget`, when given, bounds
    // the memory held for incoming lines together with the other connections that share it; `writeBudget`
    // likewise the bytes queued for writing. Does not start reading.
    LineConnection(IOLoop& loop, int descriptor, std::string label, Limits limits,
                   std::shared_ptr<LineBudget> budget = nullptr,
                   std::shared_ptr<WriteBacklogBudget> writeBudget = nullptr);
    ~LineConnection() override;

    LineConnection(const LineConnection&) = delete;
    LineConnection& operator=(const LineConnection&) = delete;

    // Starts reading. `onLine` gets each line; `onClose` is called exactly once after the connection closed
    // for any reason. Both run on the loop's thread (lines also on a thread reading in the loop's place, see
    // `readOnThisThread`). Call once.
    void start(LineHandler onLine, CloseHandler onClose);

    enum class DirectRead { satisfied, closed, stopped, refused };

    // Reads on the calling thread in the loop's place until `satisfied()` holds, the connection closes or
    // `stop` is requested; the loop leaves the reading alone meanwhile, without being woken. For an owner
    // whose thread would otherwise only wait for a line that the loop reads: the line reaches it without
    // waking the loop's thread first and then handing over. Lines still go to `onLine`, in order, on the
    // thread that reads them; `satisfied` runs under the same lock. `refused`, with nothing done, when
    // another thread reads this way already, the connection has closed or has a budget (whose readers are
    // the loop's alone, as the budget calls back into them). `started`, when given, runs once this thread
    // reads in the loop's place and before it first waits, and not at all when refused: a caller that sends
    // its request there has the answer read here however soon it comes, never by the loop first.
    DirectRead readOnThisThread(const std::function<bool()>& satisfied, std::stop_token stop,
                                const std::function<void()>& started = {});

    // Queues bytes for writing. Never blocks; after the close the bytes are dropped. A backlog past the
    // connection's limit closes it, and so does one that the write budget ends. True when the bytes were
    // queued on the open connection.
    bool send(std::string bytes);
    // The same for a line in pieces, gathered from where they are a block at a time as the socket takes
    // them, so no buffer as long as the line is ever filled. A line that refers to little is copied into one
    // string first.
    bool send(SplicedLine line);

    // Closes the connection; any thread, any number of times.
    void close();

    // Stops or resumes reading on the owner's behalf (for example while the owner's queue is long); the
    // peer's further bytes wait in the socket. Loop thread.
    void holdReading(bool hold);

    bool isClosed() const { return closed_.load(); }
    const std::string& label() const { return label_; }
    int descriptor() const { return descriptor_; }

    // Validates the path and connects a new close-on-exec Unix stream socket to it without blocking
    // past `timeout` (a listener with a full backlog would otherwise hold a blocking connect forever).
    // Returns the connected descriptor; throws IPCTransportError ("socket", "connect"; ETIMEDOUT when the
    // time ran out).
    static int connect(const std::string& path, std::chrono::milliseconds timeout);

  private:
    void descriptorReady(std::uint32_t events) override;
    void serve(std::uint32_t events);
    void register_();
    bool admitted();
    void resumeReading();
    void readAvailable(bool peerGone);
    DirectRead readUntil(const std::function<bool()>& satisfied, std::stop_token stop, int wake);
    void extractLines();
    // readMutex_, except for a connection with a budget.
    std::unique_lock<std::mutex> readingLock();
    // Writes queued bytes until the socket is full; false when writing failed. Holds writeMutex_.
    bool flushLocked();
    // The interest that matches the reading and writing state; loop thread, or with readingLock() held.
    void updateInterest();
    void updateInterestLocked();
    void finishClose();

    IOLoop& loop_;
    const int descriptor_;
    const std::string label_;
    const Limits limits_;
    const std::shared_ptr<LineBudget> budget_;
    const std::shared_ptr<WriteBacklogBudget> writeBudget_;

    std::atomic<bool> closed_{false};
    std::atomic<std::int64_t> queuedBytes_{0};

    // Loop thread only; the loop writes those a thread reading in its place looks at under readingLock().
    LineHandler onLine_;
    CloseHandler onClose_;
    std::string buffer_;
    LineBudget::Charge bufferCharge_;
    std::size_t scanned_ = 0;
    bool registered_ = false;
    bool finished_ = false;
    bool readPaused_ = false;
    bool ownerHold_ = false;
    std::uint32_t interest_ = 0;

    // Taken by whoever reads a connection without a budget: the loop, or a thread in its place.
    std::mutex readMutex_;
    bool directReader_ = false;   // a thread reads in the loop's place; readMutex_
    bool closeDeferred_ = false;  // the close waits for that thread to leave the descriptor; readMutex_
    FileDescriptor directWake_;   // wakes that thread when its stop is requested; made once, under readMutex_

    // Bytes queued for writing: a string, or a line in pieces with the piece writing has reached.
    struct WriteJob {
        std::string bytes;
        std::optional<SplicedLine> spliced;
        std::size_t piece = 0;
        std::size_t size() const { return spliced ? spliced->size() : bytes.size(); }
        std::size_t capacity() const { return spliced ? spliced->capacity() : bytes.capacity(); }
    };

    bool queue(WriteJob job);

    std::mutex writeMutex_;
    std::deque<WriteJob> writeJobs_;  // guarded by writeMutex_
    std::size_t writeOffset_ = 0;     // into the front job, or its piece; guarded by writeMutex_
    bool waitingToWrite_ = false;     // the loop has been asked to finish the queue; guarded by writeMutex_
    bool writeClosed_ = false;        // the descriptor is closed; guarded by writeMutex_
};

}  // namespace tarnwell
