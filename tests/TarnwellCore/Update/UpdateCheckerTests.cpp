/*
 * Feeds canned responses to the update checker and checks which release it offers or which error
 * it throws. The helpers check and checkError build a new checker around a fake loader for each
 * call, so no test touches the network and no state passes from one call to the next. The last two
 * tests cover the checker's inputs: the feed address taken from the environment and the running
 * version read from a bundle's Info.json.
 */
#include <gtest/gtest.h>

#include "TarnwellCore/Update/AppVersion.h"
#include "TarnwellCore/Update/UpdateChecker.h"
#include "TarnwellCore/Update/UpdateError.h"
#include "UpdateTestSupport.h"

namespace tarnwell {
namespace {

// Answers each request with the same body and status, whatever the URL.
class FakeLoader : public HTTPDataLoading {
  public:
    FakeLoader(std::string body, std::optional<long> status) : response_{std::move(body), status} {}
    HTTPDataResponse data(const URL& url, std::stop_token) override {
        requested.push_back(url);
        return response_;
    }
    std::vector<URL> requested;

  private:
    HTTPDataResponse response_;
};

const URL httpsFeed = *URL::parse("https://example.com/updates/latest.json");
const URL fileFeed = *URL::parse("file:///tmp/feed.json");

// The defaults describe the common case: build 41 is running and an https feed answers with 200. A
// status of nullopt stands for a source without HTTP, such as a file.
UpdateCheckResult check(const std::string& body, std::int64_t running = 41, const URL& feed = httpsFeed,
                        std::optional<long> status = 200) {
    UpdateChecker checker(feed, AppVersion{"1.0", running}, std::make_shared<FakeLoader>(body, status));
    return checker.check({});
}

UpdateError checkError(const std::string& body, const URL& feed = httpsFeed,
                       std::optional<long> status = 200) {
    try {
        check(body, 41, feed, status);
    } catch (const UpdateError& error) {
        return error;
    }
    // The failure is already recorded here, so the test fails even where the caller expects the
    // invalidFeed returned below.
    ADD_FAILURE() << "no UpdateError for " << body;
    return UpdateError::invalidFeed();
}

const std::string feed42 =
    R"({"version": "2.0", "build": 42, "url": "https://example.com/T.zip", "notes": "New"})";

TEST(UpdateCheckerTests, ComparesBuildsOnly) {
    const auto result = check(feed42, 41);
    ASSERT_TRUE(result.available);
    EXPECT_EQ(*result.available, (AppRelease{"2.0", 42, *URL::parse("https://example.com/T.zip"), "New"}));
    // An equal or lower build is no update, although the feed's version 2.0 is above the running
    // 1.0.
    EXPECT_TRUE(check(feed42, 42).isUpToDate());
    EXPECT_TRUE(check(feed42, 43).isUpToDate());
}

TEST(UpdateCheckerTests, DecodesNotesAndRejectsMalformedFeeds) {
    // Missing notes and null notes both become an empty string.
    EXPECT_EQ(check(R"({"version": "2", "build": 42, "url": "https://e.com/a.zip"})").available->notes, "");
    EXPECT_EQ(check(R"({"version": "2", "build": 42, "url": "https://e.com/a.zip", "notes": null})")
                  .available->notes,
              "");
    // In turn: a build given as a string, a fractional build, no build, a URL that doesn't parse,
    // an array instead of an object, and text that isn't JSON.
    for (const std::string body : {
             R"({"version": "2", "build": "42", "url": "https://e.com/a.zip"})",
             R"({"version": "2", "build": 42.5, "url": "https://e.com/a.zip"})",
             R"({"version": "2", "url": "https://e.com/a.zip"})",
             R"({"version": "2", "build": 42, "url": "not a url"})",
             R"([1, 2])",
             "<html>",
         }) {
        EXPECT_EQ(checkError(body), UpdateError::invalidFeed()) << body;
    }
}

TEST(UpdateCheckerTests, StatusOtherThan200FailsBeforeTheBodyIsRead) {
    // The body would give invalidFeed if it were decoded, so feedUnavailable shows that the status
    // is looked at first.
    EXPECT_EQ(checkError("garbage", httpsFeed, 304), UpdateError::feedUnavailable(304));
    EXPECT_EQ(checkError("garbage", httpsFeed, 500), UpdateError::feedUnavailable(500));
}

TEST(UpdateCheckerTests, DownloadURLMustBeHTTPSOrAFileFromAFileFeed) {
    EXPECT_EQ(checkError(R"({"version": "2", "build": 42, "url": "http://e.com/a.zip"})"),
              UpdateError::insecureDownloadURL());
    // A relative address does parse as a URL, so it is refused for its missing https scheme and
    // not as a malformed feed.
    EXPECT_EQ(checkError(R"({"version": "2", "build": 42, "url": "a.zip"})"),
              UpdateError::insecureDownloadURL());
    // The scheme is compared without regard to case.
    EXPECT_TRUE(check(R"({"version": "2", "build": 42, "url": "HTTPS://e.com/a.zip"})").available);

    const std::string fileRelease = R"({"version": "2", "build": 42, "url": "file:///tmp/a.zip"})";
    // A file feed has no HTTP status, and nullopt counts as success. The same release from the
    // https feed is refused below, so a remote feed can't point the installer at a local file.
    EXPECT_TRUE(check(fileRelease, 41, fileFeed, std::nullopt).available);
    EXPECT_EQ(checkError(fileRelease), UpdateError::insecureDownloadURL());
}

TEST(UpdateCheckerTests, FeedURLFromTheEnvironment) {
    const auto& fallback = UpdateChecker::defaultFeedURL();
    EXPECT_EQ(fallback.scheme(), "https");
    EXPECT_EQ(fallback.path(), "/updates/latest.json");
    using Env = std::map<std::string, std::string>;
    EXPECT_EQ(UpdateChecker::feedURL(Env{}), fallback);
    // An unsupported scheme, an empty value, text that isn't a URL and a relative path are ignored
    // without an error, and the default feed is used.
    for (const std::string value : {"ftp://e.com/feed.json", "", "no url at all", "relative/feed.json"}) {
        EXPECT_EQ(UpdateChecker::feedURL(Env{{"TARNWELL_UPDATE_FEED", value}}), fallback) << value;
    }
    // A feed on localhost may use plain http, unlike the download address tested above.
    for (const std::string value :
         {"https://e.com/f.json", "http://localhost:8080/f.json", "file:///tmp/f.json"}) {
        EXPECT_EQ(UpdateChecker::feedURL(Env{{"TARNWELL_UPDATE_FEED", value}}).absoluteString(), value);
    }
}

TEST(UpdateCheckerTests, ReadsTheRunningVersionFromTheBundle) {
    testing::TemporaryDirectory directory;
    const auto bundle = directory / "Tarnwell.app";
    // Each call overwrites the same Info.json and reads it again, so the cases don't affect each
    // other.
    auto info = [&](const std::string& json) {
        testing::writeFile(bundle / "Contents/Info.json", json);
        return AppVersion::current(bundle);
    };
    // The build is a string holding a whole number, with a plus or minus sign allowed in front.
    EXPECT_EQ(info(R"({"CFBundleShortVersionString": "1.2", "CFBundleVersion": "+17"})"),
              (AppVersion{"1.2", 17}));
    EXPECT_EQ(info(R"({"CFBundleShortVersionString": "1.2", "CFBundleVersion": "-3"})"),
              (AppVersion{"1.2", -3}));
    // Trailing letters, a leading blank, a JSON number instead of a string, a value beyond 64
    // bits, a missing short version and text that isn't JSON each give no version at all, not a
    // partly filled one.
    for (const std::string bad : {
             R"({"CFBundleShortVersionString": "1.2", "CFBundleVersion": "17a"})",
             R"({"CFBundleShortVersionString": "1.2", "CFBundleVersion": " 17"})",
             R"({"CFBundleShortVersionString": "1.2", "CFBundleVersion": 17})",
             R"({"CFBundleShortVersionString": "1.2", "CFBundleVersion": "99999999999999999999"})",
             R"({"CFBundleVersion": "17"})",
             "not json",
         }) {
        EXPECT_EQ(info(bad), std::nullopt) << bad;
    }
    // A bundle that doesn't exist gives nullopt too, rather than an exception.
    EXPECT_EQ(AppVersion::current(directory / "Missing.app"), std::nullopt);
}

}  // namespace
}  // namespace tarnwell
