/*
 * Checks which status banners appear for a set of problems, in what order and with what text, and
 * how long messages are shortened. It also drives the refresh button's press logic with a
 * hand-held start function, so the test decides when each refresh ends. The banner tests fill a
 * StatusBannerInputs, pass it to statusBanners and compare whole banners or just the fields that
 * matter.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Tarnwell/AppModel/Common/Banners.h"
#include "TarnwellCore/Support/Text.h"

namespace tarnwell {
namespace {

// Lets a test compare the set and order of banners in one assertion, apart from their messages.
std::vector<std::string> titles(const std::vector<Banner>& banners) {
    std::vector<std::string> out;
    for (const auto& banner : banners) out.push_back(banner.title);
    return out;
}

TEST(BannersTests, NothingWrongDrawsNothing) {
    EXPECT_TRUE(statusBanners({}).empty());
    // Recent errors are not shown while the recent list is off, even if some are still held.
    StatusBannerInputs inputs;
    inputs.recentErrors = {{"github:github.com/acme", "boom"}};
    EXPECT_TRUE(statusBanners(inputs).empty());
}

TEST(BannersTests, EveryProblemInOrder) {
    StatusBannerInputs inputs;
    inputs.settingsLoadError = "The data isn't valid JSON.";
    // Given with gitlab first, yet the expected titles below have github first: banners come out
    // in key order, not in the order written here.
    inputs.sourceErrors = {{"gitlab:gitlab.com/b", "gl failed"}, {"github:github.com/a", "gh failed"}};
    inputs.addedErrors = {{"ghe.example", "added failed"}};
    inputs.showRecent = true;
    // The form of the key picks the title. One with a forge prefix, "github:github.com/a", is
    // titled as a source; the bare host "gitlab.com" is titled as added pull requests.
    inputs.recentErrors = {{"github:github.com/a", "recent failed"}, {"gitlab.com", "finished failed"}};
    inputs.persistenceError = "Disk full.";
    inputs.watchServiceStatus = AppModel::WatchServiceStatus::failed("The socket path is too long.");

    const auto banners = statusBanners(inputs);
    EXPECT_EQ(titles(banners), (std::vector<std::string>{
                                   "Couldn't read settings",
                                   "github:github.com/a",
                                   "gitlab:gitlab.com/b",
                                   "Added pull requests on ghe.example",
                                   "Recent pull requests of github:github.com/a",
                                   "Recent added pull requests on gitlab.com",
                                   "Hidden pull requests",
                                   "Agent watches are unavailable",
                               }));
    EXPECT_EQ(banners[0].message,
              "The data isn't valid JSON. Tarnwell is using default settings and leaves the file as it is "
              "until you "
              "change a setting.");
    // Spot checks that a message is passed through unchanged; the settings banner above is the one
    // that gets a sentence appended.
    EXPECT_EQ(banners[1].message, "gh failed");
    EXPECT_EQ(banners[6].message, "Disk full.");
    EXPECT_EQ(banners[7].message, "The socket path is too long.");
    for (const auto& banner : banners) {
        EXPECT_EQ(banner.symbol, "exclamationmark.triangle.fill") << banner.title;
        EXPECT_EQ(banner.tint, PaletteColor::red) << banner.title;
    }
    // Identities are unique, so each widget keeps its own banner.
    std::set<std::string> ids;
    // "github:github.com/a" has both a source error and a recent error here, so an id made from
    // the key alone would collide and leave the set smaller than the list.
    for (const auto& banner : banners) ids.insert(banner.id);
    EXPECT_EQ(ids.size(), banners.size());
}

TEST(BannersTests, AnotherInstanceIsInformationNotFailure) {
    StatusBannerInputs inputs;
    inputs.watchServiceStatus = AppModel::WatchServiceStatus::heldByAnotherInstance();
    EXPECT_EQ(statusBanners(inputs), (std::vector<Banner>{{"watch-service", "Another Tarnwell is running",
                                                           "Agent watches are handled there.",
                                                           "info.circle.fill", PaletteColor::blue}}));
}

// A tool's error output becomes a banner's message; a flood of it must not reach the banner whole.
TEST(BannersTests, LongMessagesAreCutInTheMiddle) {
    // Text within the limits comes back byte for byte, with no mark added.
    EXPECT_EQ(bannerMessage("gh: HTTP 401: Bad credentials"), "gh: HTTP 401: Bad credentials");

    struct Case {
        std::string name;
        std::string text;
    };
    // 1001 short lines, so this row puts the line limit to the test as well as the size limit.
    const std::string manyLines = [] {
        std::string text;
        for (int line = 1; line <= 1000; ++line) text += "line " + std::to_string(line) + "\n";
        return text + "the last line";
    }();
    std::string accents;
    // Each "é" takes two bytes. The seven ASCII bytes of "Error: " put every leading "é" at an odd
    // offset, so keeping an even number of bytes from the front would split one; the single "!"
    // does the same for the tail.
    for (int i = 0; i < 2000; ++i) accents += "é";
    const Case cases[] = {
        {"50 MB on one line", "error: " + std::string(50'000'000, 'x') + " exit status 1"},
        // Both cuts fall inside a character.
        {"two-byte characters", "Error: " + accents + std::string(3000, 'x') + accents + "!"},
        {"thousands of lines", manyLines},
    };
    for (const Case& c : cases) {
        const std::string message = bannerMessage(c.text);
        EXPECT_LE(message.size(), bannerMessageLimit) << c.name;
        // Newlines plus one gives the number of lines, as the last line has no newline of its own.
        EXPECT_LE(static_cast<std::size_t>(std::count(message.begin(), message.end(), '\n')) + 1,
                  bannerMessageLineLimit)
            << c.name;
        EXPECT_TRUE(text::isValidUTF8(message)) << c.name;
        EXPECT_NE(message.find("…"), std::string::npos) << c.name;
        // What failed and why: the start and the end stay.
        EXPECT_EQ(message.substr(0, 4), c.text.substr(0, 4)) << c.name;
        // Compared as bytes: in the accented row the last four begin with the second half of an
        // "é", which does no harm as both sides are sliced alike.
        EXPECT_EQ(message.substr(message.size() - 4), c.text.substr(c.text.size() - 4)) << c.name;
        // Cutting again changes nothing.
        EXPECT_EQ(bannerMessage(message), message) << c.name;
    }
    // The cut keeps whole first lines, newline included, rather than joining them into one.
    EXPECT_EQ(bannerMessage(manyLines).substr(0, 7), "line 1\n");

    // Every banner holds to it, and the settings banner keeps its sentence whole.
    StatusBannerInputs inputs;
    inputs.sourceErrors = {{"github:github.com/a", cases[0].text}};
    // The error alone exceeds the limit and a sentence is appended to it. The total must still
    // fit, so the error has to be cut with room left for the sentence; cutting the joined text in
    // a second pass could damage the ending checked below.
    inputs.settingsLoadError = cases[0].text;
    for (const Banner& banner : statusBanners(inputs)) EXPECT_LE(banner.message.size(), bannerMessageLimit);
    EXPECT_TRUE(statusBanners(inputs)[0].message.ends_with(
        " Tarnwell is using default settings and leaves the file as it is until you change a setting."));
}

TEST(BannersTests, RefreshButtonAndPress) {
    EXPECT_EQ(refreshButton(true), (RefreshButtonContent{true, "", "", "Refreshing…"}));
    EXPECT_EQ(refreshButton(false), (RefreshButtonContent{false, "Refresh", "arrow.clockwise", "Refresh"}));

    // A press during a refresh joins it, then refreshes once more; otherwise it refreshes once.
    for (bool isRefreshing : {false, true}) {
        // Holds each completion callback instead of running it, which keeps a refresh "in
        // progress" until the test calls it. The size of the vector is the number of refreshes
        // started.
        std::vector<std::function<void()>> started;
        bool finished = false;
        refreshAfterPress(
            isRefreshing, [&](std::function<void()> done) { started.push_back(std::move(done)); },
            [&] { finished = true; });
        ASSERT_EQ(started.size(), 1u);
        EXPECT_FALSE(finished);
        // Moved out before the call because completing the first refresh may push a second
        // callback. That can reallocate the vector and destroy the function object while it is
        // still running.
        auto first = std::move(started[0]);
        first();
        if (isRefreshing) {
            // The joined refresh may have begun before the press, so its end must start another
            // and not yet report completion. Without a refresh under way, one start is enough.
            ASSERT_EQ(started.size(), 2u);
            EXPECT_FALSE(finished);
            started[1]();
        } else {
            EXPECT_EQ(started.size(), 1u);
        }
        EXPECT_TRUE(finished);
    }
}

}  // namespace
}  // namespace tarnwell
