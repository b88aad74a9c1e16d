/*
 * Checks the avatar loader's cache, request sharing, memory of failures, concurrency cap and
 * shutdown against a fake fetch, and its real HTTP fetch against a small loopback server. Loader
 * tests run fetches on other threads and collect the answers by pumping a manual executor on the
 * test's thread. The fake can hold fetches at a gate, which lets a test look at the loader while
 * they are in flight without sleeping. Each fake is declared before its loader, because the fetch
 * function points back into it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Tarnwell/AppModel/Services/AvatarLoader.h"
#include "TarnwellCore/Support/Error.h"

namespace tarnwell {
namespace {

// Carries the fetched bytes unchanged, so a test can tell which response an image came from.
struct TestImage : AvatarImage {
    explicit TestImage(std::string bytes) : bytes(std::move(bytes)) {}
    std::string bytes;
};

// A null image gives an empty string too, because dynamic_cast passes null through.
std::string bytesOf(const AvatarLoader::Image& image) {
    const auto* test = dynamic_cast<const TestImage*>(image.get());
    return test ? test->bytes : std::string();
}

// Stands for a download that succeeds but is no picture, a failure that arises only after the
// fetch.
AvatarLoader::Image decodeUnlessBroken(const std::string& bytes) {
    if (bytes == "broken") return nullptr;
    return std::make_shared<TestImage>(bytes);
}

// The text must be a valid URL, since the parse result is dereferenced unchecked.
URL url(const std::string& text) {
    return *URL::parse(text);
}

// A fetch that answers from a table, and holds every fetch until the test opens the gate.
class FakeFetch {
  public:
    explicit FakeFetch(bool gated = false) : open_(!gated) {}

    // The returned function captures this fake by pointer, so the fake must outlive every fetch
    // made with it.
    AvatarLoader::Fetch function() {
        return [this](const URL& url, std::stop_token stop) -> std::optional<std::string> {
            {
                std::unique_lock lock(mutex_);
                // Counted before the wait, so that waitForStarted also sees fetches that are held
                // at the gate.
                ++started_;
                fetched_.push_back(url.absoluteString());
                changed_.notify_all();
                // The wait ends when the gate opens or a stop is requested. Without the stop
                // token, a held fetch would stay blocked after its loader asked it to end. Stop is
                // tested separately afterwards, so it wins even when the gate is open.
                changed_.wait(lock, stop, [this] { return open_; });
                if (stop.stop_requested()) throw Cancelled();
            }
            const std::string& text = url.absoluteString();
            // The end of the URL picks the outcome: an exception, no body, or bytes the decoder
            // rejects. Other URLs get a body that names them, so mixed-up answers would be
            // noticed.
            if (text.ends_with("/throws")) throw NetworkError("unreachable");
            if (text.ends_with("/missing")) return std::nullopt;
            if (text.ends_with("/broken")) return "broken";
            return "image of " + text;
        };
    }

    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Blocks without pumping the executor, so it suits only fetches that can start without a
    // main-thread job.
    void waitForStarted(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_ >= count; });
    }
    int started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    std::vector<std::string> fetched() const {
        std::lock_guard lock(mutex_);
        return fetched_;
    }

  private:
    mutable std::mutex mutex_;
    // One condition variable serves both the gate and the start count, so each change notifies all
    // waiters. It is the _any kind because std::condition_variable has no wait that takes a stop
    // token.
    std::condition_variable_any changed_;
    bool open_;
    int started_ = 0;
    std::vector<std::string> fetched_;
};

class AvatarLoaderTests : public ::testing::Test {
  protected:
    std::shared_ptr<ManualMainExecutor> executor = std::make_shared<ManualMainExecutor>();

    // Asks and waits on the main thread for the answer.
    AvatarLoader::Image load(AvatarLoader& loader, const std::optional<URL>& address) {
        bool answered = false;
        AvatarLoader::Image result;
        loader.image(address, [&](AvatarLoader::Image image) {
            answered = true;
            result = std::move(image);
        });
        // Holds whether the callback runs inside image() or as a later executor job. A gated fetch
        // must be opened beforehand, or no answer comes.
        EXPECT_TRUE(executor->runUntil([&] { return answered; }));
        return result;
    }
};

TEST_F(AvatarLoaderTests, NoURLNeverFetches) {
    FakeFetch fetch;
    auto loader = AvatarLoader::make(fetch.function(), decodeUnlessBroken, executor);
    EXPECT_EQ(load(*loader, std::nullopt), nullptr);
    EXPECT_EQ(loader->cachedImage(std::nullopt), nullptr);
    EXPECT_EQ(fetch.started(), 0);
}

TEST_F(AvatarLoaderTests, ConcurrentRequestsForOneURLShareOneFetch) {
    FakeFetch fetch(true);
    auto loader = AvatarLoader::make(fetch.function(), decodeUnlessBroken, executor);
    const URL address = url("https://avatars.example/u/1");
    std::vector<AvatarLoader::Image> results;
    // With the gate shut, the first request cannot finish before the other nine arrive, so all of
    // them have to join it.
    for (int i = 0; i < 10; ++i) {
        loader->image(address, [&](AvatarLoader::Image image) { results.push_back(std::move(image)); });
    }
    fetch.waitForStarted(1);
    EXPECT_TRUE(loader->isLoading(address));
    EXPECT_EQ(loader->cachedImage(address), nullptr);
    fetch.open();
    ASSERT_TRUE(executor->runUntil([&] { return results.size() == 10; }));
    for (const auto& image : results) {
        // Compares pointers, not contents: the response is decoded once and the same image is
        // given to everyone.
        EXPECT_EQ(image, results[0]);
        EXPECT_EQ(bytesOf(image), "image of https://avatars.example/u/1");
    }
    EXPECT_FALSE(loader->isLoading(address));
    EXPECT_EQ(loader->cachedImage(address), results[0]);
    // A later request is answered from the cache.
    EXPECT_EQ(load(*loader, address), results[0]);
    EXPECT_EQ(fetch.started(), 1);
}

TEST_F(AvatarLoaderTests, FailuresAreRememberedAndNeverRetried) {
    FakeFetch fetch;
    auto loader = AvatarLoader::make(fetch.function(), decodeUnlessBroken, executor);
    // One path for each way to fail: no body, an exception from the fetch, and bytes that do not
    // decode.
    for (const char* path : {"missing", "throws", "broken"}) {
        const URL address = url(std::string("https://avatars.example/") + path);
        EXPECT_EQ(load(*loader, address), nullptr) << path;
        EXPECT_TRUE(loader->hasFailed(address)) << path;
        EXPECT_EQ(load(*loader, address), nullptr) << path;
    }
    // Six loads made three fetches, so each second load was answered from the remembered failure.
    EXPECT_EQ(fetch.started(), 3);
}

TEST_F(AvatarLoaderTests, FetchesRunAtMostTheCapAtOnce) {
    FakeFetch fetch(true);
    // The last argument is the cap: with two fetches held at the gate, the third request has to
    // wait for a free slot.
    auto loader = AvatarLoader::make(fetch.function(), decodeUnlessBroken, executor, 2);
    int answered = 0;
    for (int i = 0; i < 3; ++i) {
        loader->image(url("https://avatars.example/u/" + std::to_string(i)), [&](AvatarLoader::Image image) {
            EXPECT_NE(image, nullptr);
            ++answered;
        });
    }
    fetch.waitForStarted(2);
    // Runs whatever is queued on the main thread, in case that would start the third fetch too
    // early.
    executor->runPending();
    EXPECT_EQ(fetch.started(), 2);
    fetch.open();
    ASSERT_TRUE(executor->runUntil([&] { return answered == 3; }));
    // In the order they were asked for.
    EXPECT_EQ(fetch.fetched().back(), "https://avatars.example/u/2");
}

TEST_F(AvatarLoaderTests, DestroyingTheLoaderStopsFetchesInFlight) {
    FakeFetch fetch(true);
    // Declared outside the block because the callback refers to it and must not outlive it.
    bool answered = false;
    {
        auto loader = AvatarLoader::make(fetch.function(), decodeUnlessBroken, executor);
        loader->image(url("https://avatars.example/slow"), [&](AvatarLoader::Image) { answered = true; });
        fetch.waitForStarted(1);
    }
    // The gate was never opened, so only the stop request could end the fetch. Pumping now would
    // expose an answer that was still delivered after the loader was gone.
    executor->runPending();
    EXPECT_FALSE(answered);
}

// A one-connection-at-a-time HTTP server on 127.0.0.1 for the real fetch.
class TinyHTTPServer {
  public:
    TinyHTTPServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, so the system picks a free one and parallel test runs do not
        // collide. getsockname then reads back which it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, when the socket already listens. A client that connects before the first
        // accept simply waits in the backlog.
        thread_ = std::jthread([this] { serve(); });
    }
    ~TinyHTTPServer() {
        // Wakes the accept; the descriptor is closed only once the thread is gone.
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    void serve() {
        for (;;) {
            const int connection = ::accept(listener_, nullptr, nullptr);
            // Shutting the listener down in the destructor makes accept fail, which is how this
            // loop ends.
            if (connection < 0) return;
            std::string request;
            char buffer[1024];
            // TCP may deliver the request in pieces, so reading goes on to the blank line that
            // ends the headers, or until the peer closes.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
                if (count <= 0) break;
                request.append(buffer, static_cast<std::size_t>(count));
            }
            std::string status = "200 OK";
            std::string body = "tiny picture";
            // The space after the path makes the match exact: "/missing" matches, "/missing.png"
            // would not.
            if (request.starts_with("GET /missing ")) status = "404 Not Found";
            if (request.starts_with("GET /big ")) body = std::string(4096, 'x');
            // A client that gives up at its size cap may close while the body is still being sent.
            // MSG_NOSIGNAL turns that into an error from send instead of a SIGPIPE that would kill
            // the test process.
            const std::string response = "HTTP/1.1 " + status +
                                         "\r\nContent-Length: " + std::to_string(body.size()) +
                                         "\r\nConnection: close\r\n\r\n" + body;
            ::send(connection, response.data(), response.size(), MSG_NOSIGNAL);
            ::close(connection);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::jthread thread_;
};

TEST(AvatarHTTPFetchTests, OnlyA200BodyWithinTheCapCounts) {
    TinyHTTPServer server;
    // The cap is 1024 bytes: "tiny picture" is 12 and passes, while the 4096 bytes of /big exceed
    // it and must give nothing, not a cut-off body.
    const auto fetch = AvatarLoader::httpFetch(AvatarLoader::defaultTransferOptions(), 1024);
    // The empty braces make a stop token with no source, so these fetches can never be stopped.
    EXPECT_EQ(fetch(url(server.base() + "/face.png"), {}), "tiny picture");
    EXPECT_EQ(fetch(url(server.base() + "/missing"), {}), std::nullopt);
    EXPECT_EQ(fetch(url(server.base() + "/big"), {}), std::nullopt);
    // Nothing is listening on the discard port of the loopback address.
    EXPECT_EQ(fetch(url("http://127.0.0.1:9/face.png"), {}), std::nullopt);
}

TEST(AvatarHTTPFetchTests, OtherSchemesAreRefusedWithoutAccess) {
    const auto fetch = AvatarLoader::httpFetch();
    // A file URL needs no server, so without a check of the scheme a local file could be returned
    // as an avatar's bytes.
    EXPECT_EQ(fetch(url("file:///etc/hostname"), {}), std::nullopt);
    EXPECT_EQ(fetch(url("ftp://example.invalid/face.png"), {}), std::nullopt);
}

}  // namespace
}  // namespace tarnwell
