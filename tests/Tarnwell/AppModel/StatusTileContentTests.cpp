/*
 * Checks how a pull request is turned into four status tiles, and how a watch is turned into a
 * short label with help text. Tests start from a plain open pull request, change the fields that
 * matter and read tiles by position: checks, reviews, comments, then merge or status. That order
 * is part of what is tested, since the assertions index straight into the list. Dates are
 * formatted with a fixed English locale in UTC so that the expected text doesn't depend on the
 * machine.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Tarnwell/AppModel/Detail/StatusTileContent.h"

namespace tarnwell {
namespace {

const DateTextLocale english{"en_US", "UTC"};

// The fields left at their defaults matter too: the "ready" case below changes nothing and still
// expects a green merge tile.
PullRequest openPR() {
    PullRequest pr;
    pr.key = PRKey(Forge::github, "github.com", "acme/app", 7);
    pr.title = "Fix the build";
    return pr;
}

TEST(StatusTileContentTests, HealthyOpenPullRequest) {
    PullRequest pr = openPR();
    pr.ci = CIStatus::passing;
    pr.review = ReviewDecision::approved;
    pr.approvals = 1;
    pr.autoMergeEnabled = true;
    const auto tiles = statusTiles(pr, english);
    // This has to stop the test on a mismatch, because the lines below index up to 3.
    ASSERT_EQ(tiles.size(), 4u);
    EXPECT_EQ(tiles[0], (StatusTileContent{"Checks", "Passed", std::nullopt, "checkmark.circle.fill",
                                           PaletteColor::green}));
    EXPECT_EQ(tiles[1].value, "Approved");
    EXPECT_EQ(tiles[1].tint, PaletteColor::green);
    EXPECT_TRUE(tiles[1].detail.has_value());
    EXPECT_EQ(tiles[2], (StatusTileContent{"Comments", "All resolved", std::nullopt, "text.bubble.fill",
                                           PaletteColor::green}));
    EXPECT_EQ(tiles[3], (StatusTileContent{"Merge", "Ready", "Auto-merge is on", "arrow.triangle.merge",
                                           PaletteColor::green}));
}

TEST(StatusTileContentTests, MergeTileFirstMatchWins) {
    struct Case {
        const char* name;
        std::function<void(PullRequest&)> change;
        StatusTileContent tile;
    };
    // Cases set several causes at once to pin the order. Draft, conflicts and a blocker together
    // give "Draft"; conflicts and a blocker give "Conflicts"; the blocker's own text shows when it
    // stands alone.
    const Case cases[] = {
        {"draft with conflicts",
         [](PullRequest& pr) {
             pr.isDraft = true;
             pr.hasConflicts = true;
             pr.mergeBlocker = "Blocked by rules";
         },
         {"Merge", "Draft", "Drafts can't be merged. Mark it ready for review first.", "pencil.circle",
          PaletteColor::secondary}},
        {"conflicts",
         [](PullRequest& pr) {
             pr.hasConflicts = true;
             pr.mergeBlocker = "Blocked by rules";
         },
         {"Merge", "Conflicts", "Resolve the merge conflicts before merging.",
          "exclamationmark.triangle.fill", PaletteColor::red}},
        {"blocker",
         [](PullRequest& pr) { pr.mergeBlocker = "Blocked by rules"; },
         {"Merge", "Blocked", "Blocked by rules", "lock.fill", PaletteColor::amber}},
        {"ready",
         [](PullRequest&) {},
         {"Merge", "Ready", std::nullopt, "arrow.triangle.merge", PaletteColor::green}},
        {"merged without a date",
         [](PullRequest& pr) { pr.state = PRState::merged; },
         {"Status", "Merged", std::nullopt, "arrow.triangle.merge", PaletteColor::purple}},
        {"closed",
         [](PullRequest& pr) {
             pr.state = PRState::closed;
             pr.closedAt = Date::fromUnixSeconds(1709651040);  // 2024-03-05 15:04 UTC
         },
         {"Status", "Closed", "Mar 5, 2024, 3:04\u202fPM", "xmark.circle", PaletteColor::secondary}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PullRequest pr = openPR();
        c.change(pr);
        // The fourth tile is titled "Merge" while the pull request is open and "Status" once it is
        // merged or closed, so one index serves all the cases.
        const auto tile = statusTiles(pr, english)[3];
        // The closed case can't compare whole tiles, because its expected detail holds U+202F
        // before "PM". It checks the value and the start of the date instead.
        if (std::string(c.name) == "closed") {
            // The separator before the day period depends on the ICU version.
            EXPECT_EQ(tile.value, c.tile.value);
            ASSERT_TRUE(tile.detail.has_value());
            // Searching backwards from position 0 can match just at the start, so a result of 0
            // means the detail begins with this text.
            EXPECT_EQ(tile.detail->rfind("Mar 5, 2024, 3:04", 0), 0u) << *tile.detail;
        } else {
            EXPECT_EQ(tile, c.tile);
        }
    }
    PullRequest merged = openPR();
    merged.state = PRState::merged;
    // Without a detail, the help text falls back to the tile's value.
    EXPECT_EQ(statusTiles(merged, english)[3].help(), "Merged");
}

TEST(StatusTileContentTests, ChecksReviewsAndComments) {
    PullRequest pr = openPR();
    pr.ci = CIStatus::failing;
    pr.unresolvedThreads = 3;
    auto tiles = statusTiles(pr, english);
    EXPECT_EQ(tiles[0].value, "Failed");
    EXPECT_EQ(tiles[0].tint, PaletteColor::red);
    EXPECT_EQ(tiles[2].value, "3 unresolved");
    EXPECT_EQ(tiles[2].tint, PaletteColor::amber);
    pr.ci = CIStatus::none;
    // A negative thread count reads like zero, not as "-1 unresolved".
    pr.unresolvedThreads = -1;
    tiles = statusTiles(pr, english);
    EXPECT_EQ(tiles[0].value, "No checks");
    EXPECT_EQ(tiles[0].tint, PaletteColor::secondary);
    EXPECT_EQ(tiles[2].value, "All resolved");

    struct Case {
        std::int64_t approvals;
        std::optional<std::int64_t> required;
        PaletteColor tint;
    };
    // With two approvals required, one stays neutral and two turn green. With no requirement set,
    // a single approval is enough and zero is not.
    const Case cases[] = {{1, 2, PaletteColor::secondary},
                          {2, 2, PaletteColor::green},
                          {1, std::nullopt, PaletteColor::green},
                          {0, std::nullopt, PaletteColor::secondary}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.approvals);
        // The same pull request is reused, so both fields are set on each pass to keep one case's
        // requirement out of the next.
        pr.approvals = c.approvals;
        pr.approvalsRequired = c.required;
        const auto reviews = statusTiles(pr, english)[1];
        EXPECT_EQ(reviews.tint, c.tint);
        EXPECT_EQ(reviews.systemImage, "person");
        EXPECT_FALSE(reviews.detail.has_value());
    }
}

TEST(StatusTileContentTests, WatchStateLabel) {
    Watch watch;
    watch.createdAt = Date::fromUnixSeconds(1709651040);
    auto label = watchStateLabel(watch, english);
    EXPECT_EQ(label.text, "Active");
    EXPECT_EQ(label.color, PaletteColor::accent);
    EXPECT_EQ(label.help.rfind("Watching since Mar 5, 2024", 0), 0u) << label.help;

    watch.state = WatchState::closed;
    // One day is 86400 seconds, so the end falls on Mar 6 while the start stays on Mar 5. The help
    // text below would show the wrong day if it were built from the creation date.
    watch.endedAt = Date::fromUnixSeconds(1709651040 + 86400);
    label = watchStateLabel(watch, english);
    EXPECT_EQ(label.text, "Closed");
    EXPECT_EQ(label.color, PaletteColor::secondary);
    EXPECT_EQ(label.help.rfind("Ended Mar 6, 2024", 0), 0u) << label.help;

    watch.state = WatchState::merged;
    // A merged watch gets the same purple as the merged status tile, which sets it apart from a
    // closed one.
    EXPECT_EQ(watchStateLabel(watch, english).color, PaletteColor::purple);
}

}  // namespace
}  // namespace tarnwell
