// Line framing of the agent socket through a real line connection over a socket pair, with the input
// choosing where the connection's reads end. The input is a header of two bytes and then the stream:
// - the first byte is the line limit: 1 to 255 bytes, or 1 MiB for 0xFF;
// - the second byte's low three bits choose the cuts: 0 none, 1 before every line feed, 2 after every line
//   feed, 3 where a line reaches the limit and one byte later (and before every line feed), 4 and 5 pieces
//   of 1 + (byte >> 3) bytes, 6 and 7 pieces of random sizes up to 16 * (byte >> 3) + 1 bytes.
// The socket pair is of packets (SOCK_SEQPACKET), whose reads never join two sends, so every piece the peer
// sends is exactly one read of the connection (after 512 pieces the rest goes as one). A stream socket
// joins them as the reader's timing falls out.
//
// The connection must then behave exactly as this model: after each read it hands out the complete lines
// it holds, in order, and closes when the unfinished rest is longer than the limit; at the peer's end of
// input it closes and drops the rest. The owner echoes every line, and the echo is exactly those lines,
// each with its line feed, in order; after a close over an over-long line it is a prefix of them (a close
// gives up what could not be written yet).

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/IPC/LineConnection.h"
#include "TarnwellCore/Support/IOLoop.h"
#include "tests/fuzz/support/FuzzCheck.h"

using namespace tarnwell;

namespace {

constexpr std::size_t maxSyncedPieces = 512;

// The one place that knows how a line connection is made and started. One loop serves every input, as
// the app's one loop serves every connection.
std::shared_ptr<LineConnection> startConnection(int descriptor, std::size_t maxLineBytes,
                                                std::function<void(std::string_view)> onLine,
                                                LineConnection::CloseHandler onClose) {
    static IOLoop loop{"fuzz-io"};
    LineConnection::Limits limits;
    limits.maxLineBytes = maxLineBytes;
    auto connection = std::make_shared<LineConnection>(loop, descriptor, "fuzz", limits);
    connection->start([onLine = std::move(onLine)](LineConnection::Line line) { onLine(line.bytes); },
                      std::move(onClose));
    return connection;
}

// The stream cut into the pieces the header asks for.
std::vector<std::string_view> cut(std::string_view stream, unsigned char mode, std::size_t limit) {
    std::vector<std::size_t> ends;  // the end of every piece but the last
    const std::size_t parameter = mode >> 3;
    switch (mode & 7) {
        case 0:
            break;
        case 1:
        case 2:
        case 3: {
            std::size_t lineStart = 0;
            for (std::size_t i = 0; i < stream.size(); ++i) {
                if ((mode & 7) == 3) {
                    if (i == lineStart + limit || i == lineStart + limit + 1) ends.push_back(i);
                }
                if (stream[i] != '\n') continue;
                if ((mode & 7) != 2) ends.push_back(i);
                if ((mode & 7) == 2) ends.push_back(i + 1);
                lineStart = i + 1;
            }
            break;
        }
        case 4:
        case 5:
            for (std::size_t i = 1 + parameter; i < stream.size(); i += 1 + parameter) ends.push_back(i);
            break;
        default: {
            std::size_t at = 0;
            for (std::string_view piece : fuzz::pieces(stream, 1 + 16 * parameter)) {
                at += piece.size();
                ends.push_back(at);
            }
            break;
        }
    }
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t end : ends) {
        if (end <= start || end >= stream.size()) continue;
        if (pieces.size() + 1 == maxSyncedPieces) break;
        pieces.push_back(stream.substr(start, end - start));
        start = end;
    }
    if (start < stream.size()) pieces.push_back(stream.substr(start));
    return pieces;
}

struct Expected {
    std::vector<std::string> lines;
    std::size_t piecesRead = 0;  // the pieces read before the connection closed (all, without a close)
    bool closesEarly = false;
};

Expected model(const std::vector<std::string_view>& pieces, std::size_t limit) {
    Expected expected;
    std::string buffer;
    for (std::string_view piece : pieces) {
        ++expected.piecesRead;
        buffer.append(piece);
        std::size_t start = 0;
        for (std::size_t feed = buffer.find('\n'); feed != std::string::npos;
             feed = buffer.find('\n', start)) {
            expected.lines.push_back(buffer.substr(start, feed - start));
            start = feed + 1;
        }
        buffer.erase(0, start);
        if (buffer.size() > limit) {
            expected.closesEarly = true;
            break;
        }
    }
    return expected;
}

bool sendAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads the echo until `feeds` line feeds have come in all, or to the end of input.
void readEcho(int descriptor, std::string& echo, std::size_t feeds = SIZE_MAX) {
    char chunk[65536];
    std::size_t count = static_cast<std::size_t>(std::count(echo.begin(), echo.end(), '\n'));
    while (count < feeds) {
        const ssize_t got = ::recv(descriptor, chunk, sizeof chunk, 0);
        // libFuzzer's time-out alarm interrupts blocking calls.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        echo.append(chunk, static_cast<std::size_t>(got));
        count += static_cast<std::size_t>(std::count(chunk, chunk + got, '\n'));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t limit = data[0] == 0xFF ? std::size_t{1} << 20 : std::size_t{1} + data[0];
    const unsigned char mode = data[1];
    const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::vector<std::string_view> pieces = cut(stream, mode, limit);
    const Expected expected = model(pieces, limit);

    int ends[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0, "no socket pair");
    const int peer = ends[1];
    std::mutex mutex;
    std::vector<std::string> delivered;
    std::promise<void> closed;
    std::atomic<LineConnection*> connectionPointer{nullptr};
    auto connection = startConnection(
        ends[0], limit,
        [&](std::string_view line) {
            {
                std::lock_guard lock(mutex);
                delivered.emplace_back(line);
            }
            connectionPointer.load()->send(std::string(line) + "\n");
        },
        [&] { closed.set_value(); });
    connectionPointer = connection.get();

    for (std::string_view piece : pieces) {
        if (connection->isClosed()) break;
        // The connection closes its socket when it closes, which may happen after the check above.
        if (!sendAll(peer, piece)) {
            FUZZ_CHECK(expected.closesEarly,
                       "the peer could not send though the connection should stay open");
            break;
        }
    }
    // Without an early close every echo comes before the end of input, which closes the connection and
    // gives up what it has not written yet. (The connection never waits for its writes, so it takes every
    // piece meanwhile.)
    std::string echo;
    if (!expected.closesEarly) readEcho(peer, echo, expected.lines.size());
    ::shutdown(peer, SHUT_WR);
    closed.get_future().wait();
    connection.reset();
    readEcho(peer, echo);
    ::close(peer);

    std::lock_guard lock(mutex);
    std::string what = "limit " + std::to_string(limit) + ", mode " + std::to_string(mode & 7) + ", pieces";
    for (std::string_view piece : pieces) what += " " + fuzz::quoted(piece);
    FUZZ_CHECK(delivered.size() == expected.lines.size(),
               std::to_string(delivered.size()) + " lines handed out, expected " +
                   std::to_string(expected.lines.size()) +
                   (expected.closesEarly ? " and a close after piece " + std::to_string(expected.piecesRead)
                                         : std::string()) +
                   ", " + what);
    std::string expectedEcho;
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        FUZZ_CHECK(delivered[i] == expected.lines[i], "line " + std::to_string(i) + " differs, " + what);
        expectedEcho += delivered[i] + "\n";
    }
    if (expected.closesEarly) {
        FUZZ_CHECK(expectedEcho.starts_with(echo),
                   "echo " + fuzz::quoted(echo) + " isn't a prefix of the lines, " + what);
    } else {
        FUZZ_CHECK(echo == expectedEcho, "echo " + fuzz::quoted(echo) + " differs, " + what);
    }
    return 0;
}
