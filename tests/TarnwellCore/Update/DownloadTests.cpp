#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "TarnwellCore/Support/Error.h"
#include "TarnwellCore/Support/MainExecutor.h"
#include "TarnwellCore/Update/HTTPSession.h"
#include "TarnwellCore/Update/StreamingDownloader.h"
#include "TarnwellCore/Update/UpdateChecker.h"
#include "TarnwellCore/Update/UpdateController.h"
#include "TarnwellCore/Update/UpdateError.h"
#include "UpdateTestSupport.h"
#include "tests/support/ScriptedUpdateFakes.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

class DownloadTests : public ::testing::Test {
  protected:
    DownloadTests() : server(served.path()) {}

    HTTPTransferOptions options() const {
        HTTPTransferOptions options;
        options.caFile = server.certificate();
        options.connectTimeout = std::chrono::seconds(10);
        return options;
    }

    // Downloads and returns the progress reports, or rethrows.
    std::vector<double> download(const std::string& path,
                                 std::int64_t maxBytes = StreamingDownloader::defaultMaxBytes) {
        std::vector<double> reports;
        StreamingDownloader(options(), maxBytes)
            .download(server.url(path), destination, [&](double f) { reports.push_back(f); }, {});
        return reports;
    }

    UpdateError downloadError(const std::string& path, std::int64_t maxBytes) {
        try {
            download(path, maxBytes);
        } catch (const UpdateError& error) {
            return error;
        }
        ADD_FAILURE() << "no UpdateError for " << path;
        return UpdateError::invalidFeed();
    }

    testing::TemporaryDirectory served;
    testing::TemporaryDirectory work;
    fs::path destination = work / "update.zip";
    testing::TestHTTPSServer server;
};

TEST_F(DownloadTests, StreamsInChunksWithProgressPerChunk) {
    const std::string body(600000, 'a');
    testing::writeFile(served / "archive.zip", body);
    const auto reports = download("/archive.zip");
    EXPECT_EQ(reports, (std::vector<double>{0.0, 262144.0 / 600000, 524288.0 / 600000, 1.0}));
    EXPECT_EQ(testing::readFile(destination), body);
}

TEST_F(DownloadTests, WithoutAnnouncedLengthProgressIsOnlyStartAndEnd) {
    testing::writeFile(served / "archive.zip", std::string(600000, 'b'));
    EXPECT_EQ(download("/nolength/archive.zip"), (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(fs::file_size(destination), 600000u);
}

TEST_F(DownloadTests, EmptyBodyMakesAnEmptyFile) {
    testing::writeFile(served / "empty.zip", "");
    EXPECT_EQ(download("/empty.zip"), (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(fs::file_size(destination), 0u);
}

TEST_F(DownloadTests, SizeCapHoldsForAnnouncedAndStreamedBodies) {
    testing::writeFile(served / "archive.zip", std::string(300000, 'c'));
    // Exactly the cap is accepted.
    download("/archive.zip", 300000);
    fs::remove(destination);

    const std::string message = "the archive is larger than 300 KB.";
    EXPECT_EQ(downloadError("/archive.zip", 299999), UpdateError::downloadFailed(message));
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_EQ(downloadError("/nolength/archive.zip", 299999), UpdateError::downloadFailed(message));
    EXPECT_FALSE(fs::exists(destination));
    // An announcement above the cap fails before anything is created.
    EXPECT_EQ(downloadError("/announce/600000000", StreamingDownloader::defaultMaxBytes),
              UpdateError::downloadFailed("the archive is larger than 536.9 MB."));
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(DownloadTests, HTTPErrorsCreateNoFile) {
    EXPECT_EQ(downloadError("/status/404", 1000), UpdateError::downloadFailed("HTTP 404"));
    EXPECT_EQ(downloadError("/missing.zip", 1000), UpdateError::downloadFailed("HTTP 404"));
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(DownloadTests, RefusesPlainHTTPAlsoThroughARedirect) {
    testing::writeFile(served / "archive.zip", "zip");
    StreamingDownloader downloader(options());
    EXPECT_THROW(downloader.download(*URL::parse("http://127.0.0.1:1/archive.zip"), destination, {}, {}),
                 NetworkError);
    EXPECT_THROW(download("/redirect?http://127.0.0.1:1/archive.zip"), NetworkError);
    EXPECT_FALSE(fs::exists(destination));
    // A redirect that stays on https is followed.
    download("/redirect?" + server.url("/archive.zip").absoluteString());
    EXPECT_EQ(testing::readFile(destination), "zip");
}

TEST_F(DownloadTests, StopRequestCancels) {
    testing::writeFile(served / "archive.zip", std::string(1000, 'd'));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(StreamingDownloader(options()).download(server.url("/archive.zip"), destination, {},
                                                         stop.get_token()),
                 Cancelled);
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(DownloadTests, FileSourceIsCopiedWithoutCap) {
    testing::writeFile(work / "local.zip", std::string(5000, 'e'));
    std::vector<double> reports;
    StreamingDownloader(options(), 10)
        .download(*URL::fileURL((work / "local.zip").string()), destination,
                  [&](double f) { reports.push_back(f); }, {});
    EXPECT_EQ(reports, std::vector<double>{1.0});
    EXPECT_EQ(fs::file_size(destination), 5000u);
}

TEST_F(DownloadTests, ChecksAFeedServedOverHTTPS) {
    testing::writeFile(served / "latest.json",
                       R"({"version": "2.0", "build": 42, "url": "https://example.com/T.zip"})");
    auto session = std::make_shared<HTTPSession>(options());
    UpdateChecker checker(server.url("/latest.json"), AppVersion{"1.0", 41}, session);
    EXPECT_EQ(checker.check({}).available->build, 42);

    UpdateChecker missing(server.url("/status/503"), AppVersion{"1.0", 41}, session);
    try {
        missing.check({});
        FAIL();
    } catch (const UpdateError& error) {
        EXPECT_EQ(error, UpdateError::feedUnavailable(503));
    }
    // An untrusted certificate is a network error, not a feed.
    UpdateChecker untrusted(server.url("/latest.json"), AppVersion{"1.0", 41},
                            std::make_shared<HTTPSession>());
    EXPECT_THROW(untrusted.check({}), NetworkError);
}

// A server that sends one byte every 50 ms never trips the low-speed limit; only the whole transfer's
// time limit ends it.
TEST_F(DownloadTests, ASlowFeedEndsTheUserCheckInFailedOnceItsTimeLimitPasses) {
    auto slow = options();
    slow.timeLimit = std::chrono::milliseconds(300);
    auto checker = std::make_shared<UpdateChecker>(server.url("/trickle/100000"), AppVersion{"1.0", 41},
                                                   std::make_shared<HTTPSession>(slow));
    auto executor = std::make_shared<ManualMainExecutor>();
    std::vector<std::string> log;
    auto controller = std::make_shared<UpdateController>(
        checker, std::make_shared<testing::FakeUpdateInstaller>(),
        std::make_shared<testing::FakeRelauncher>(), 1, std::chrono::hours(6), [] {},
        [&](const std::string& line) { log.push_back(line); }, executor);
    bool done = false;
    controller->check(true, [&] { done = true; });
    ASSERT_TRUE(executor->runUntil([&] { return done; }));

    const auto* failed = std::get_if<UpdateController::Failed>(&controller->state());
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->message.rfind("Operation timed out after ", 0), 0u) << failed->message;
    EXPECT_EQ(log, std::vector<std::string>{"Update check failed: " + failed->message});
}

TEST_F(DownloadTests, ASlowDownloadEndsOnceTheTimeForItsSizePasses) {
    // 2000 bytes at 1 MB/s take 2 ms beyond the base; the server needs 100 s for them.
    StreamingDownloader downloader(options(), StreamingDownloader::defaultMaxBytes,
                                   {std::chrono::milliseconds(300), 1000 * 1000});
    try {
        downloader.download(server.url("/trickle/2000"), destination, {}, {});
        FAIL() << "the download finished";
    } catch (const NetworkError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Operation timed out after ", 0), 0u) << error.what();
    }
    EXPECT_FALSE(fs::exists(destination));
}

TEST(FileFeedTests, ReadsOnlyARegularFileAndOnlyUpToTheCap) {
    testing::TemporaryDirectory work;
    testing::writeFile(work / "large.json", std::string(2000, ' '));
    ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0644), 0);
    HTTPSession session({}, 1000);
    auto error = [&](const std::string& path) -> std::string {
        try {
            session.data(*URL::fileURL(path), {});
        } catch (const NetworkError& error) {
            return error.what();
        }
        return "read";
    };
    EXPECT_EQ(error((work / "large.json").string()), "The response is too large to be an update feed.");
    EXPECT_EQ(error("/dev/zero"), "The file “file:///dev/zero” couldn't be opened.");
    EXPECT_EQ(
        error((work / "fifo").string()),
        "The file “" + URL::fileURL((work / "fifo").string())->absoluteString() + "” couldn't be opened.");
}

TEST(ByteCountTests, FormatsDecimalUnits) {
    EXPECT_EQ(StreamingDownloader::formatByteCount(536870912), "536.9 MB");
    EXPECT_EQ(StreamingDownloader::formatByteCount(999), "999 bytes");
    EXPECT_EQ(StreamingDownloader::formatByteCount(2000000), "2 MB");
    EXPECT_EQ(StreamingDownloader::formatByteCount(1073741824), "1.07 GB");
}

}  // namespace
}  // namespace tarnwell
