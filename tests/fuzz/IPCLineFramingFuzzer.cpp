// Line framing of the agent socket through a real line connection over a socket pair. The peer writes the
// input in pieces; the connection hands out each line, and the owner sends it straight back. Without a
// line (or unfinished rest) longer than the limit, the lines handed out are exactly the input's complete
// lines, the unfinished rest is dropped at the peer's end of input, and the bytes echoed back are those
// lines, each with its line feed, in order. With an over-long line the connection may close early: what it
// handed out is then a prefix of the complete lines holding at least every line before the first
// over-long one, and the echo is a prefix of their bytes.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/IPC/IOLoop.h"
#include "TarnwellCore/IPC/LineConnection.h"
#include "tests/fuzz/support/FuzzCheck.h"

using namespace tarnwell;

namespace {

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

struct Split {
    std::vector<std::string> lines;  // complete lines, without their line feeds
    std::size_t restSize = 0;        // bytes after the last line feed
};

Split split(std::string_view input) {
    Split result;
    std::size_t start = 0;
    for (std::size_t feed = input.find('\n'); feed != std::string_view::npos; feed = input.find('\n', start)) {
        result.lines.emplace_back(input.substr(start, feed - start));
        start = feed + 1;
    }
    result.restSize = input.size() - start;
    return result;
}

std::string joinedWithFeeds(const std::vector<std::string>& lines, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && i < lines.size(); ++i) out += lines[i] + "\n";
    return out;
}

// Reads until `feeds` line feeds have arrived, or to the end of input.
void readEcho(int descriptor, std::string& echo, std::size_t feeds = SIZE_MAX) {
    char chunk[65536];
    auto count = [&] { return static_cast<std::size_t>(std::count(echo.begin(), echo.end(), '\n')); };
    while (count() < feeds) {
        const ssize_t got = ::recv(descriptor, chunk, sizeof chunk, 0);
        // libFuzzer's time-out alarm interrupts blocking calls.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        echo.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    fuzz::Choices choices(input);
    const std::size_t limit = choices.below(2) == 0 ? 1 + choices.below(512) : std::size_t{1} << 20;
    const Split expected = split(input);
    std::size_t firstOverlong = expected.lines.size();
    for (std::size_t i = 0; i < expected.lines.size(); ++i) {
        if (expected.lines[i].size() > limit) {
            firstOverlong = i;
            break;
        }
    }
    const bool overlong = firstOverlong < expected.lines.size() || expected.restSize > limit;

    int ends[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "no socket pair");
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

    // Sending stops early only when the connection closed itself over an over-long line.
    for (std::string_view piece : fuzz::pieces(input, 700)) {
        while (!piece.empty()) {
            const ssize_t sent = ::send(peer, piece.data(), piece.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) break;
            piece.remove_prefix(static_cast<std::size_t>(sent));
        }
        if (!piece.empty()) break;
    }
    std::string echo;
    if (!overlong) readEcho(peer, echo, expected.lines.size());
    ::shutdown(peer, SHUT_WR);
    readEcho(peer, echo);
    closed.get_future().wait();
    connection.reset();
    ::close(peer);

    std::lock_guard lock(mutex);
    const std::string what = "limit " + std::to_string(limit) + ", input " + fuzz::quoted(input);
    if (!overlong) {
        FUZZ_CHECK(delivered == expected.lines, "lines handed out differ from the input's lines, " + what);
        FUZZ_CHECK(echo == joinedWithFeeds(expected.lines, expected.lines.size()),
                   "echo " + fuzz::quoted(echo) + " differs, " + what);
        return 0;
    }
    FUZZ_CHECK(delivered.size() >= firstOverlong && delivered.size() <= expected.lines.size(),
               std::to_string(delivered.size()) + " lines handed out, " + what);
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        FUZZ_CHECK(delivered[i] == expected.lines[i], "line " + std::to_string(i) + " differs, " + what);
    }
    const std::string all = joinedWithFeeds(delivered, delivered.size());
    FUZZ_CHECK(all.starts_with(echo), "echo " + fuzz::quoted(echo) + " isn't a prefix of the lines, " + what);
    return 0;
}
