#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tarnwell {

// One connected Unix-domain stream socket that carries newline-terminated lines: a reader thread hands
// every received line to the owner, a writer thread writes the owner's lines whole and in order. Nothing
// is thrown after creation; every failure, a peer close, an over-long line or an over-full write backlog
// ends in a close that the owner learns of through `onClose`.
//
// The destructor closes the connection and joins both threads, so it must never run on one of them.
class LineConnection {
  public:
    struct Limits {
        // A line may grow to this many bytes before its line feed; one byte more closes the connection.
        std::size_t maxLineBytes = 64u << 20;
        // Bytes accepted by `send` and not yet written; a send that would exceed it closes the connection.
        std::int64_t maxQueuedBytes = std::int64_t{256} << 20;
    };

    using LineHandler = std::function<void(std::string_view line)>;
    using CloseHandler = std::function<void()>;

    // Takes ownership of a connected stream socket and makes it non-blocking. `threadTag` names the two
    // threads (tag + ".r" and ".w", cut to Linux's 15 bytes). Does not start reading.
    LineConnection(int descriptor, std::string label, std::string threadTag, Limits limits);
    LineConnection(int descriptor, std::string label, std::string threadTag)
        : LineConnection(descriptor, std::move(label), std::move(threadTag), Limits{}) {}
    ~LineConnection();

    LineConnection(const LineConnection&) = delete;
    LineConnection& operator=(const LineConnection&) = delete;

    // Starts both threads. `onLine` gets each line without its line feed; `onClose` is called exactly
    // once after the connection closed for any reason. Both run on the reader thread. Call once.
    void start(LineHandler onLine, CloseHandler onClose);

    // Queues bytes for writing. Never blocks; after the close the bytes are dropped. True when the bytes
    // were queued on the open connection.
    bool send(std::string bytes);

    // Closes the connection; any thread, any number of times.
    void close();

    bool isClosed() const { return closed_.load(); }
    const std::string& label() const { return label_; }

    // Validates the path and connects a new close-on-exec Unix stream socket to it without blocking
    // past `timeout` (a listener with a full backlog would otherwise hold a blocking connect forever).
    // Returns the connected descriptor; throws IPCTransportError ("socket", "connect"; ETIMEDOUT when the
    // time ran out).
    static int connect(const std::string& path, std::chrono::milliseconds timeout);

  private:
    void readLoop();
    void writeLoop();
    bool readAvailable();
    void extractLines();
    void writeAll(const std::string& bytes);
    void waitForWritable();

    const int descriptor_;
    const int wakeDescriptor_;
    const std::string label_;
    const std::string threadTag_;
    const Limits limits_;

    std::atomic<bool> closed_{false};
    std::atomic<std::int64_t> queuedBytes_{0};

    // Confined to the reader thread.
    LineHandler onLine_;
    CloseHandler onClose_;
    std::string buffer_;
    std::size_t scanned_ = 0;

    std::mutex writeMutex_;
    std::condition_variable writeReady_;
    std::deque<std::string> writeJobs_;

    std::jthread reader_;
    std::jthread writer_;
};

}  // namespace tarnwell
