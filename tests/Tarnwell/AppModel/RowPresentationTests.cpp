/*
 * Checks how a pull request becomes the contents of a list row: icons, texts, tints, opacities and
 * which buttons show. A row is computed from the pull request, a configuration for the popover or
 * sidebar, the row's own state such as hovering or hidden, and a fixed time and locale. Status
 * icons come partly from the pull request's fields and partly from a list of badges. The tests go
 * from these building blocks up to whole rows, first open and then finished ones.
 */
#include <gtest/gtest.h>

#include "Tarnwell/AppModel/Lists/RowPresentation.h"

namespace tarnwell {
namespace {

const DateTextLocale english{"en_US", "UTC"};
// November 14, 2023, 22:13:20 UTC. All dates below are offsets from this, so relative texts and
// calendar days can be predicted.
const Date now = Date::fromUnixSeconds(1'700'000'000);

// An open pull request that yields no status icons by itself. It was updated two hours and created
// three days before now, which lets a test tell from the leading digit which of the two dates a
// row shows.
PullRequest openPR() {
    PullRequest pr;
    pr.key = PRKey(Forge::github, "github.com", "acme/app", 7);
    pr.title = "Fix it";
    pr.author = "bob";
    pr.ci = CIStatus::passing;
    pr.updatedAt = now.addingSeconds(-2 * 3600);
    pr.createdAt = now.addingSeconds(-3 * 86400);
    return pr;
}

TEST(RowPresentationTests, Configurations) {
    EXPECT_EQ(RowConfiguration::popover(), (RowConfiguration{true, 4, 8, 4, 8, true, PRSortOrder::updated}));
    EXPECT_EQ(RowConfiguration::sidebar(PRSortOrder::created),
              (RowConfiguration{false, 0, 0, 0, 0, false, PRSortOrder::created}));
    // Differs from the sidebar above only in its sort order, which is fixed to the update date and
    // not passed in.
    EXPECT_EQ(RowConfiguration::sidebarRecent(),
              (RowConfiguration{false, 0, 0, 0, 0, false, PRSortOrder::updated}));
}

TEST(RowPresentationTests, CIStatusIcons) {
    EXPECT_EQ(ciStatusIcon(CIStatus::passing),
              (CIStatusIconContent{"checkmark.circle.fill", PaletteColor::green, "All checks passed"}));
    EXPECT_EQ(ciStatusIcon(CIStatus::failing),
              (CIStatusIconContent{"xmark.circle.fill", PaletteColor::red, "Some checks failed"}));
    EXPECT_EQ(ciStatusIcon(CIStatus::pending),
              (CIStatusIconContent{"clock.fill", PaletteColor::amber, "Checks are running"}));
    EXPECT_EQ(ciStatusIcon(CIStatus::none),
              (CIStatusIconContent{"circle.dashed", PaletteColor::secondary, "No checks reported"}));
}

TEST(RowPresentationTests, StatusIconsOfAnOpenPullRequest) {
    PullRequest pr = openPR();
    pr.approvals = 1;
    pr.approvalsRequired = 2;
    pr.unresolvedThreads = 3;
    pr.review = ReviewDecision::changesRequested;
    pr.isDraft = true;
    pr.hasConflicts = true;
    pr.autoMergeEnabled = true;
    // Every condition is switched on at once, so this pins the order as well: approvals, comments,
    // then the badges. Watched with 0 waiting events gives the binoculars without a number.
    const auto items = statusIconItems(pr, PRBadge::badges(pr, true, 0));
    EXPECT_EQ(
        items,
        (std::vector<StatusIconItem>{
            {"checkmark.seal", "1/2", PaletteColor::secondary, "1 of 2 approvals"},
            {"text.bubble.fill", "3", PaletteColor::amber, "3 open comments"},
            {"pencil", std::nullopt, PaletteColor::secondary, "Draft pull request"},
            {"exclamationmark.bubble.fill", std::nullopt, PaletteColor::amber, "Changes requested"},
            {"exclamationmark.triangle.fill", std::nullopt, PaletteColor::red, "Has merge conflicts"},
            {"arrow.triangle.merge", std::nullopt, PaletteColor::blue, "Auto-merge is enabled"},
            {"binoculars.fill", std::nullopt, PaletteColor::purple, "An agent is watching this pull request"},
        }));
}

TEST(RowPresentationTests, ApprovalsTintAndCommentHelp) {
    struct Case {
        std::int64_t approvals;
        std::optional<std::int64_t> required;
        std::optional<PaletteColor> tint;
    };
    // The tint is green when the requirement is met or when there is none to meet, and secondary
    // while approvals are short, as with 1 of 2. No approvals and no requirement means no icon at
    // all, written here as an empty tint.
    const Case cases[] = {
        {1, 2, PaletteColor::secondary},
        {1, std::nullopt, PaletteColor::green},
        {2, 2, PaletteColor::green},
        {0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        PullRequest pr = openPR();
        pr.approvals = c.approvals;
        pr.approvalsRequired = c.required;
        const auto items = statusIconItems(pr, {});
        if (!c.tint) {
            EXPECT_TRUE(items.empty());
            // Skips the checks below, which would index into an empty list.
            continue;
        }
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].tint, *c.tint) << c.approvals;
    }
    PullRequest pr = openPR();
    // For a single thread the help drops the number, while the text beside the icon still shows
    // it. Three threads read "3 open comments" above.
    pr.unresolvedThreads = 1;
    EXPECT_EQ(statusIconItems(pr, {}),
              (std::vector<StatusIconItem>{{"text.bubble.fill", "1", PaletteColor::amber, "Open comment"}}));
    // The badge list is taken as given: the pull request itself says nothing about a watch, and
    // the waiting count of 2 becomes the icon's text.
    EXPECT_EQ(statusIconItems(openPR(), {PRBadge::watched(2)}),
              (std::vector<StatusIconItem>{
                  {"binoculars.fill", "2", PaletteColor::purple, "2 events waiting for an agent session"}}));
}

TEST(RowPresentationTests, OpenRowShowsTheChosenDate) {
    const PullRequest pr = openPR();
    const auto updated = rowPresentation(pr, RowConfiguration::popover(), {}, now, english);
    // Both are optional and are dereferenced right after, so a missing one has to end the test
    // here.
    ASSERT_TRUE(updated.dateText && updated.dateHelp);
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // check. The 2 stands for two hours; how the unit is written is left open.
    EXPECT_EQ(updated.dateText->rfind("2", 0), 0u) << *updated.dateText;
    EXPECT_EQ(updated.dateHelp->rfind("Updated Nov 14, 2023", 0), 0u) << *updated.dateHelp;
    EXPECT_EQ(updated.reference, "acme/app#7");
    EXPECT_TRUE(updated.titleIsLink);
    EXPECT_EQ(updated.titleHelp, "Open in browser");

    // The same pull request with the other sort order: now three days, with the help saying
    // "Opened" and the calendar day moved back from the 14th to the 11th.
    const auto created =
        rowPresentation(pr, RowConfiguration::sidebar(PRSortOrder::created), {}, now, english);
    EXPECT_EQ(created.dateText->rfind("3", 0), 0u) << *created.dateText;
    EXPECT_EQ(created.dateHelp->rfind("Opened Nov 11, 2023", 0), 0u) << *created.dateHelp;
    EXPECT_FALSE(created.titleIsLink);
    // The help speaks of opening the browser, so a title that isn't a link has none.
    EXPECT_FALSE(created.titleHelp);
}

TEST(RowPresentationTests, OpenRowStates) {
    const PullRequest pr = openPR();
    const auto plain = rowPresentation(pr, RowConfiguration::popover(), {}, now, english);
    EXPECT_EQ(plain.ciIcon, ciStatusIcon(CIStatus::passing));
    EXPECT_FALSE(plain.finalStateIcon);
    EXPECT_FALSE(plain.finalStateBadge);
    EXPECT_TRUE(plain.titleIsSemibold);
    EXPECT_FALSE(plain.titleIsSecondary);
    EXPECT_TRUE(plain.showsActions);
    EXPECT_TRUE(plain.showsMergeButton);
    // The hide button is present but fully transparent until the row is hovered or hidden.
    EXPECT_EQ(plain.hideButtonOpacity, 0);
    EXPECT_FALSE(plain.showsHighlight);
    EXPECT_EQ(plain.opacity, 1);
    EXPECT_FALSE(plain.authorText);

    const auto hovered = rowPresentation(pr, RowConfiguration::popover(), {.isHovering = true}, now, english);
    EXPECT_EQ(hovered.hideButtonOpacity, 1);
    EXPECT_TRUE(hovered.showsHighlight);
    const auto sidebarHover = rowPresentation(pr, RowConfiguration::sidebar(PRSortOrder::updated),
                                              {.isHovering = true}, now, english);
    // The highlight needs a configuration that allows it as well as the pointer; the hide button
    // needs only the pointer.
    EXPECT_FALSE(sidebarHover.showsHighlight);
    EXPECT_EQ(sidebarHover.hideButtonOpacity, 1);

    const auto hidden = rowPresentation(pr, RowConfiguration::popover(), {.isHidden = true}, now, english);
    EXPECT_EQ(hidden.opacity, 0.6);
    // A hidden row is dimmed, yet its button stays visible without hovering, so the way to bring
    // the row back is always in sight.
    EXPECT_EQ(hidden.hideButtonOpacity, 1);

    const auto others =
        rowPresentation(pr, RowConfiguration::popover(), {.isAuthoredByOthers = true}, now, english);
    EXPECT_EQ(others.authorText, "by bob");
    EXPECT_EQ(others.authorHelp, "Opened by bob");
    // Only the merge button goes for someone else's pull request; the other actions stay. The
    // author, left out of the plain row, is named instead.
    EXPECT_FALSE(others.showsMergeButton);
    EXPECT_TRUE(others.showsActions);
}

TEST(RowPresentationTests, FinishedRow) {
    PullRequest pr = openPR();
    pr.state = PRState::merged;
    // 600 seconds before now, which gives the "Merged 10" that the badge text must start with.
    pr.closedAt = now.addingSeconds(-600);
    // Each of these three fields would add an icon to an open row. They are set to show that the
    // finished state suppresses them.
    pr.approvals = 2;
    pr.unresolvedThreads = 4;
    pr.hasConflicts = true;
    const auto row = rowPresentation(pr, RowConfiguration::popover(),
                                     {.isWatched = true, .waiting = 1, .isHidden = true}, now, english);
    EXPECT_TRUE(row.isClosed);
    EXPECT_EQ(row.finalStateIcon, finalStateIcon(PRState::merged));
    EXPECT_FALSE(row.ciIcon);
    EXPECT_EQ(row.reference, "acme/app#7");
    // The date moves into the final state badge, so it must not appear a second time in its usual
    // place.
    EXPECT_FALSE(row.dateText);
    EXPECT_FALSE(row.titleIsSemibold);
    EXPECT_TRUE(row.titleIsSecondary);
    ASSERT_TRUE(row.finalStateBadge);
    EXPECT_EQ(row.finalStateBadge->text.rfind("Merged 10", 0), 0u) << row.finalStateBadge->text;
    // Only the watch survives: no approvals, comments or conflicts icons.
    EXPECT_EQ(row.statusIcons, (std::vector<StatusIconItem>{{"binoculars.fill", "1", PaletteColor::purple,
                                                             "1 event waiting for an agent session"}}));
    EXPECT_FALSE(row.showsActions);
    EXPECT_FALSE(row.showsMergeButton);
    // The row is also marked hidden, which dims an open row to 0.6. A finished row ignores that
    // and stays at full opacity.
    EXPECT_EQ(row.opacity, 1);
}

}  // namespace
}  // namespace tarnwell
