#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <stop_token>
#include <thread>

#include "IPCTestSupport.h"
#include "TarnwellCore/IPC/IPCTransportError.h"
#include "TarnwellCore/IPC/LineConnection.h"

namespace tarnwell {
namespace {

using testing::Monitor;
using testing::TemporaryDirectory;

// A connection on one end of a socket pair; the test plays the peer on the other end.
struct Harness {
    explicit Harness(LineConnection::Limits limits = {}) {
        auto [ours, theirs] = testing::socketPair();
        peer = theirs;
        connection = std::make_shared<LineConnection>(loop, ours, "Tarnwell.Test", limits);
        connection->start(
            [this](LineConnection::Line line) {
                monitor.update([&] {
                    lines.push_back(std::move(line.bytes));
                    readers.push_back(std::this_thread::get_id());
                });
            },
            [this] { monitor.update([&] { ++closes; }); });
    }
    ~Harness() {
        if (connection) connection->close();
        connection.reset();
        if (peer >= 0) ::close(peer);
    }
    bool waitForLines(std::size_t count) {
        return monitor.waitUntil([&] { return lines.size() >= count; });
    }
    bool waitForClose() {
        return monitor.waitUntil([&] { return closes > 0; });
    }

    int peer = -1;
    Monitor monitor;
    std::vector<std::string> lines;
    // The thread that handed over each line.
    std::vector<std::thread::id> readers;
    int closes = 0;
    // After what its handlers use, so that its thread ends first.
    IOLoop loop{"tw-test"};
    std::shared_ptr<LineConnection> connection;
};

// Set by the thread that reads in the loop's place; another thread waits for it, with the monitor's limit.
class ReadingFlag {
  public:
    void set() {
        monitor_.update([&] { set_ = true; });
    }
    bool waitUntilSet() {
        return monitor_.waitUntil([&] { return set_; });
    }

  private:
    Monitor monitor_;
    bool set_ = false;
};

TEST(LineConnection, SplitsLinesAcrossReadsAndDropsAnUnfinishedTail) {
    Harness harness;
    testing::writeAllBytes(harness.peer, "one\ntwo\n");
    ASSERT_TRUE(harness.waitForLines(2));
    testing::writeAllBytes(harness.peer, "par");
    testing::writeAllBytes(harness.peer, "tial\nwith cr\r\n\nunfinished");
    ASSERT_TRUE(harness.waitForLines(5));
    ::shutdown(harness.peer, SHUT_WR);
    ASSERT_TRUE(harness.waitForClose());

    harness.monitor.read([&] {
        EXPECT_EQ(harness.lines, (std::vector<std::string>{"one", "two", "partial", "with cr\r", ""}));
        EXPECT_EQ(harness.closes, 1);
    });
}

// Until the connection has read every byte sent on `peer`: a Unix socket charges what it sent to the
// sender until the receiver's read takes it, so the next write arrives in a read of its own. The kernel
// reports no change of that figure, so it is looked at again every millisecond, with the monitor's limit.
bool waitUntilPeerConsumed(int peer) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        int unread = 0;
        if (::ioctl(peer, SIOCOUTQ, &unread) != 0) return false;
        if (unread == 0) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The connection holds an unfinished line of exactly the limit before its line feed or one more byte
// arrives, each in a read of its own.
TEST(LineConnection, ALineAtTheLimitPassesAndOneByteMoreCloses) {
    Harness harness(LineConnection::Limits{.maxLineBytes = 1000, .maxQueuedBytes = 1 << 20});
    testing::writeAllBytes(harness.peer, std::string(1000, 'a'));
    ASSERT_TRUE(waitUntilPeerConsumed(harness.peer));
    testing::writeAllBytes(harness.peer, "\n");
    ASSERT_TRUE(harness.waitForLines(1));
    EXPECT_FALSE(harness.connection->isClosed());

    testing::writeAllBytes(harness.peer, std::string(1000, 'b'));
    ASSERT_TRUE(waitUntilPeerConsumed(harness.peer));
    EXPECT_FALSE(harness.connection->isClosed());
    testing::writeAllBytes(harness.peer, "b");
    ASSERT_TRUE(harness.waitForClose());
    harness.monitor.read([&] {
        ASSERT_EQ(harness.lines.size(), 1u);
        EXPECT_EQ(harness.lines[0].size(), 1000u);
    });
}

TEST(LineConnection, DefaultLimitsAreTheProtocolLimits) {
    LineConnection::Limits limits;
    EXPECT_EQ(limits.maxLineBytes, 67108864u);
    EXPECT_EQ(limits.maxQueuedBytes, 268435456);
}

TEST(LineConnection, ASendOverTheBacklogLimitClosesAtOnce) {
    Harness harness(LineConnection::Limits{.maxLineBytes = 1000, .maxQueuedBytes = 100});
    harness.connection->send(std::string(101, 'x'));
    EXPECT_TRUE(harness.connection->isClosed());
    ASSERT_TRUE(harness.waitForClose());
    char byte;
    EXPECT_EQ(::read(harness.peer, &byte, 1), 0);
}

TEST(LineConnection, WritesLinesWholeAndInOrderPastTheSocketBuffer) {
    Harness harness;
    std::string big(4 << 20, 'z');
    for (int index = 0; index < 200; ++index)
        harness.connection->send("line " + std::to_string(index) + "\n");
    harness.connection->send(big + "\n");
    harness.connection->send("last\n");

    std::string pending;
    for (int index = 0; index < 200; ++index) {
        EXPECT_EQ(testing::readLine(harness.peer, pending), "line " + std::to_string(index));
    }
    EXPECT_EQ(testing::readLine(harness.peer, pending), big);
    EXPECT_EQ(testing::readLine(harness.peer, pending), "last");
}

// A line in pieces goes out whole and in order among other lines, however the socket splits its writes:
// past the socket buffer, pieces are written partly and resumed where they stopped.
TEST(LineConnection, WritesALineInPiecesWholeAndInOrder) {
    Harness harness;
    std::vector<std::string> texts;
    for (int index = 0; index < 3000; ++index)
        texts.push_back(std::string(1000 + index % 7, 'a' + index % 26));
    SplicedLine spliced;
    std::string expected;
    spliced.append("[");
    for (const auto& text : texts) {
        if (&text != &texts.front()) spliced.append(",");
        spliced.splice(text);
    }
    spliced.append("]\n");
    expected = spliced.flattened();
    expected.pop_back();
    // Under the size worth referring to: written as one string, the same bytes.
    SplicedLine small;
    small.append("<");
    small.splice(texts[0]);
    small.append(">\n");

    harness.connection->send("first\n");
    EXPECT_TRUE(harness.connection->send(std::move(spliced)));
    EXPECT_TRUE(harness.connection->send(std::move(small)));
    harness.connection->send("last\n");

    std::string pending;
    EXPECT_EQ(testing::readLine(harness.peer, pending), "first");
    EXPECT_EQ(testing::readLine(harness.peer, pending), expected);
    EXPECT_EQ(testing::readLine(harness.peer, pending), "<" + texts[0] + ">");
    EXPECT_EQ(testing::readLine(harness.peer, pending), "last");
}

TEST(LineConnection, CloseActsOnceAndLaterSendsAreDropped) {
    Harness harness;
    std::thread other([&] { harness.connection->close(); });
    harness.connection->close();
    other.join();
    harness.connection->send("late\n");
    ASSERT_TRUE(harness.waitForClose());

    char byte;
    EXPECT_EQ(::read(harness.peer, &byte, 1), 0);
    harness.connection.reset();
    EXPECT_EQ(harness.closes, 1);
}

TEST(LineConnection, ASlowReaderDoesNotStopTheClose) {
    // The writer waits for room in the socket buffer; a close must still end it.
    Harness harness;
    harness.connection->send(std::string(8 << 20, 'q') + "\n");
    harness.connection->close();
    ASSERT_TRUE(harness.waitForClose());
    harness.connection.reset();
}

// A thread may read in the loop's place: the loop stops reading before `satisfied` is first asked, lines
// reach the handler whole and in order on that thread, and the loop reads again afterwards.
TEST(LineConnection, AThreadReadsInTheLoopsPlaceUntilSatisfied) {
    Harness harness;
    const auto lineCount = [&] { return harness.monitor.read([&] { return harness.lines.size(); }); };
    ReadingFlag reading;
    // Should the read in the loop's place never begin, the peer ends it instead of leaving it waiting.
    std::stop_source giveUp;
    std::jthread peer([&] {
        if (!reading.waitUntilSet()) {
            ADD_FAILURE() << "the thread never read in the loop's place";
            giveUp.request_stop();
            return;
        }
        testing::writeAllBytes(harness.peer, "one\ntw");
        testing::writeAllBytes(harness.peer, "o\n");
    });
    const auto outcome = harness.connection->readOnThisThread(
        [&] {
            reading.set();
            return lineCount() >= 2;
        },
        giveUp.get_token());
    EXPECT_EQ(outcome, LineConnection::DirectRead::satisfied);
    peer.join();

    testing::writeAllBytes(harness.peer, "three\n");
    ASSERT_TRUE(harness.waitForLines(3));
    harness.monitor.read([&] {
        EXPECT_EQ(harness.lines, (std::vector<std::string>{"one", "two", "three"}));
        EXPECT_EQ(harness.readers[0], std::this_thread::get_id());
        EXPECT_EQ(harness.readers[1], std::this_thread::get_id());
        EXPECT_NE(harness.readers[2], std::this_thread::get_id());
    });
}

// What the thread sends once it reads in the loop's place is answered to it, even when the answer is there
// before it first waits: a caller's own thread decodes its answer, never the loop's.
TEST(LineConnection, TheAnswerToWhatAReadInTheLoopsPlaceSentReachesThatThread) {
    Harness harness;
    const auto lineCount = [&] { return harness.monitor.read([&] { return harness.lines.size(); }); };
    const auto outcome =
        harness.connection->readOnThisThread([&] { return lineCount() >= 1; }, {},
                                             [&] {
                                                 testing::writeAllBytes(harness.peer, "answer\n");
                                                 // Two turns of the loop: were it still reading, it would
                                                 // have taken the line.
                                                 for (int turn = 0; turn < 2; ++turn) {
                                                     std::promise<void> turned;
                                                     harness.loop.post([&] { turned.set_value(); });
                                                     turned.get_future().wait();
                                                 }
                                             });
    EXPECT_EQ(outcome, LineConnection::DirectRead::satisfied);
    harness.monitor.read([&] {
        ASSERT_EQ(harness.lines, std::vector<std::string>{"answer"});
        EXPECT_EQ(harness.readers[0], std::this_thread::get_id());
    });

    // Not run when the read is refused.
    harness.connection->close();
    ASSERT_TRUE(harness.waitForClose());
    bool started = false;
    EXPECT_EQ(harness.connection->readOnThisThread([] { return false; }, {}, [&] { started = true; }),
              LineConnection::DirectRead::refused);
    EXPECT_FALSE(started);
}

TEST(LineConnection, AReadInTheLoopsPlaceEndsOnStopOrCloseAndIsRefusedWhereItCannotBe) {
    Harness harness;
    ReadingFlag reading;
    std::stop_source stop;
    std::jthread stopper([&] {
        // Stops the read whether or not it began, so a failure here cannot leave the test waiting.
        if (reading.waitUntilSet()) {
            // One thread at a time.
            EXPECT_EQ(harness.connection->readOnThisThread([] { return true; }, {}),
                      LineConnection::DirectRead::refused);
        } else {
            ADD_FAILURE() << "the thread never read in the loop's place";
        }
        stop.request_stop();
    });
    EXPECT_EQ(harness.connection->readOnThisThread(
                  [&] {
                      reading.set();
                      return false;
                  },
                  stop.get_token()),
              LineConnection::DirectRead::stopped);
    stopper.join();
    testing::writeAllBytes(harness.peer, "after\n");
    ASSERT_TRUE(harness.waitForLines(1));

    ReadingFlag readingAgain;
    std::jthread closer([&] {
        if (!readingAgain.waitUntilSet()) ADD_FAILURE() << "the thread never read in the loop's place";
        harness.connection->close();
    });
    EXPECT_EQ(harness.connection->readOnThisThread(
                  [&] {
                      readingAgain.set();
                      return false;
                  },
                  {}),
              LineConnection::DirectRead::closed);
    closer.join();
    ASSERT_TRUE(harness.waitForClose());
    char byte;
    EXPECT_EQ(::read(harness.peer, &byte, 1), 0);
    EXPECT_EQ(harness.connection->readOnThisThread([] { return false; }, {}),
              LineConnection::DirectRead::refused);
    EXPECT_EQ(harness.monitor.read([&] { return harness.closes; }), 1);

    // A budget's readers are the loop's alone.
    auto [ours, theirs] = testing::socketPair();
    auto budgeted =
        std::make_shared<LineConnection>(harness.loop, ours, "Tarnwell.Test", LineConnection::Limits{},
                                         std::make_shared<LineBudget>(1 << 20, harness.loop));
    EXPECT_EQ(budgeted->readOnThisThread([] { return false; }, {}), LineConnection::DirectRead::refused);
    ::close(theirs);
}

TEST(LineConnectionConnect, RejectsBadPathsBeforeOpeningAnything) {
    std::string longest(107, 'p');
    longest[0] = '/';
    std::string tooLong = longest + "q";
    struct Case {
        std::string path;
        IPCTransportError expected;
    };
    std::vector<Case> cases = {
        {"", IPCTransportError::invalidSocketPath("")},
        {std::string("/tmp/a\0b", 8), IPCTransportError::invalidSocketPath(std::string("/tmp/a\0b", 8))},
        {tooLong, IPCTransportError::socketPathTooLong(tooLong, 108, 108)},
    };
    for (const auto& testCase : cases) {
        try {
            LineConnection::connect(testCase.path, std::chrono::seconds(5));
            ADD_FAILURE() << "connected to " << testCase.path;
        } catch (const IPCTransportError& error) {
            EXPECT_EQ(error, testCase.expected);
        }
    }
    // 107 bytes fit: the failure is the missing file, not the path.
    try {
        LineConnection::connect(longest, std::chrono::seconds(5));
        ADD_FAILURE();
    } catch (const IPCTransportError& error) {
        EXPECT_EQ(error, IPCTransportError::system("connect", longest, ENOENT));
    }
}

int listeningSocket(const std::string& path, int backlog) {
    int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    EXPECT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(descriptor, backlog), 0);
    return descriptor;
}

TEST(LineConnectionConnect, ReportsWhatTheSystemSaid) {
    TemporaryDirectory directory;
    std::string missing = directory.file("missing.sock");
    std::string refused = directory.file("refused.sock");
    ::close(listeningSocket(refused, 1));  // the file stays, nothing listens

    try {
        LineConnection::connect(refused, std::chrono::seconds(5));
        ADD_FAILURE();
    } catch (const IPCTransportError& error) {
        EXPECT_EQ(error, IPCTransportError::system("connect", refused, ECONNREFUSED));
        EXPECT_STREQ(error.what(),
                     ("connect failed for " + refused + ": Connection refused (errno 111)").c_str());
    }
    try {
        LineConnection::connect(missing, std::chrono::seconds(5));
        ADD_FAILURE();
    } catch (const IPCTransportError& error) {
        EXPECT_EQ(error, IPCTransportError::system("connect", missing, ENOENT));
    }
}

TEST(LineConnectionConnect, GivesUpOnAListenerWhoseBacklogIsFull) {
    TemporaryDirectory directory;
    std::string path = directory.file("full.sock");
    int listener = listeningSocket(path, 0);
    // Fill the backlog without accepting.
    std::vector<int> waiting;
    for (;;) {
        int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        int result = ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
        waiting.push_back(descriptor);
        if (result != 0) break;
    }
    try {
        LineConnection::connect(path, std::chrono::milliseconds(50));
        ADD_FAILURE();
    } catch (const IPCTransportError& error) {
        EXPECT_EQ(error, IPCTransportError::system("connect", path, ETIMEDOUT));
    }
    for (int descriptor : waiting) ::close(descriptor);
    ::close(listener);
}

}  // namespace
}  // namespace tarnwell
