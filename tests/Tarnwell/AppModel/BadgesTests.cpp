/*
 * Checks how a pull request's state turns into badges, approval texts and final-state labels. Each
 * test starts from the same plain open pull request, sets the fields it cares about and compares
 * the result with literal values. Where dates are written, the clock, locale and zone are passed
 * in, so results don't depend on the machine or the moment of the run.
 */
#include <gtest/gtest.h>

#include "Tarnwell/AppModel/Common/Badges.h"

namespace tarnwell {
namespace {

// Leaves all but the key and title at their defaults. The tests rely on those defaults meaning an
// open pull request with nothing to report: a default that produced a badge would fail the empty
// check in the first test.
PullRequest openPR() {
    PullRequest pr;
    pr.key = PRKey(Forge::github, "github.com", "acme/app", 7);
    pr.title = "Fix it";
    return pr;
}

// A fixed locale and zone, because the expected texts below spell out English words and UTC clock
// times.
const DateTextLocale english{"en_US", "UTC"};

TEST(BadgesTests, OpenPullRequestGetsEveryBadgeInFixedOrder) {
    PullRequest pr = openPR();
    pr.isDraft = true;
    pr.ci = CIStatus::failing;
    pr.review = ReviewDecision::approved;
    pr.hasConflicts = true;
    pr.autoMergeEnabled = true;
    // Comparing whole vectors pins the order as well as the contents. The last two arguments say
    // whether the pull request is watched and how many events wait; the count ends up in the watch
    // badge.
    EXPECT_EQ(PRBadge::badges(pr, true, 2),
              (std::vector<PRBadge>{PRBadge::draft(), PRBadge::ci(CIStatus::failing),
                                    PRBadge::review(ReviewDecision::approved), PRBadge::conflicts(),
                                    PRBadge::autoMerge(), PRBadge::watched(2)}));
    // Nothing reported means no badge at all.
    EXPECT_TRUE(PRBadge::badges(openPR(), false, 0).empty());
}

// Draft, CI, review, conflict and auto-merge fields are all set here, so a badge that ignored the
// final state would show up as an extra element.
TEST(BadgesTests, FinishedPullRequestGetsOnlyItsWatchBadge) {
    for (PRState state : {PRState::merged, PRState::closed}) {
        PullRequest pr = openPR();
        pr.state = state;
        pr.isDraft = true;
        pr.ci = CIStatus::failing;
        pr.review = ReviewDecision::changesRequested;
        pr.hasConflicts = true;
        pr.autoMergeEnabled = true;
        EXPECT_EQ(PRBadge::badges(pr, true, 3), std::vector<PRBadge>{PRBadge::watched(3)});
        // The same three events without a watch give nothing: the flag decides whether there is a
        // badge, the count just its text.
        EXPECT_TRUE(PRBadge::badges(pr, false, 3).empty());
    }
}

TEST(BadgesTests, SymbolsAndHelpTexts) {
    struct Case {
        PRBadge badge;
        std::string symbol;
        std::string help;
    };
    // For the watch badge, a count of zero or below falls back to the general sentence, 1 takes
    // the singular "event", and 12 the plural. A new enum value needs its own row here, as the
    // table doesn't loop over the enums.
    const Case cases[] = {
        {PRBadge::ci(CIStatus::passing), "checkmark.circle.fill", "All checks passed"},
        {PRBadge::ci(CIStatus::failing), "xmark.circle.fill", "Some checks failed"},
        {PRBadge::ci(CIStatus::pending), "clock.fill", "Checks are running"},
        {PRBadge::ci(CIStatus::none), "circle.dashed", "No checks reported"},
        {PRBadge::review(ReviewDecision::approved), "checkmark.seal.fill", "Approved"},
        {PRBadge::review(ReviewDecision::changesRequested), "exclamationmark.bubble.fill",
         "Changes requested"},
        {PRBadge::review(ReviewDecision::reviewRequired), "person.badge.clock", "Review required"},
        {PRBadge::review(ReviewDecision::none), "person", "No review required"},
        {PRBadge::watched(0), "binoculars.fill", "An agent is watching this pull request"},
        {PRBadge::watched(-1), "binoculars.fill", "An agent is watching this pull request"},
        {PRBadge::watched(1), "binoculars.fill", "1 event waiting for an agent session"},
        {PRBadge::watched(12), "binoculars.fill", "12 events waiting for an agent session"},
        {PRBadge::draft(), "pencil", "Draft pull request"},
        {PRBadge::conflicts(), "exclamationmark.triangle.fill", "Has merge conflicts"},
        {PRBadge::autoMerge(), "arrow.triangle.merge", "Auto-merge is enabled"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.badge.symbol(), c.symbol) << c.help;
        EXPECT_EQ(c.badge.help(), c.help);
    }
}

// One pull request's approval fields with the three texts expected from them. An empty `required`
// means no number is known, which differs from a requirement of zero; an empty `countText` means
// no count is to be shown.
struct ApprovalCase {
    std::int64_t approvals;
    std::optional<std::int64_t> required;
    ReviewDecision review;
    std::string approvalsText;
    std::string reviewSummary;
    std::optional<std::string> countText;
};

TEST(BadgesTests, ApprovalTexts) {
    using enum ReviewDecision;
    // The summary and count name the requirement while it is unmet: 1 of 2 gives "1 of 2
    // approvals" and "1/2". Once met it drops out, so 3 of 2 gives "3 approvals" and "3". Without
    // a requirement, zero approvals read "Needs approval" and "0" if a review is required,
    // otherwise "No approvals yet" and no count. In the long text the noun follows the approvals
    // given, as in "1 approval of 2 required".
    const ApprovalCase cases[] = {
        {0, 1, none, "0 approvals of 1 required", "Needs 1 approval", "0/1"},
        {0, 2, reviewRequired, "0 approvals of 2 required", "Needs 2 approvals", "0/2"},
        {1, 2, none, "1 approval of 2 required", "1 of 2 approvals", "1/2"},
        {3, 2, approved, "3 approvals of 2 required", "3 approvals", "3"},
        {2, 2, approved, "2 approvals of 2 required", "2 approvals", "2"},
        {1, 1, approved, "1 approval of 1 required", "1 approval", "1"},
        {0, std::nullopt, reviewRequired, "0 approvals", "Needs approval", "0"},
        {0, std::nullopt, approved, "0 approvals", "No approvals yet", std::nullopt},
        {0, std::nullopt, none, "0 approvals", "No approvals yet", std::nullopt},
        {1, std::nullopt, reviewRequired, "1 approval", "1 approval", "1"},
        {4, std::nullopt, none, "4 approvals", "4 approvals", "4"},
        // Required of zero is met at once.
        {0, 0, none, "0 approvals of 0 required", "No approvals yet", std::nullopt},
    };
    for (const ApprovalCase& c : cases) {
        PullRequest pr = openPR();
        pr.approvals = c.approvals;
        pr.approvalsRequired = c.required;
        pr.review = c.review;
        EXPECT_EQ(approvalsText(pr), c.approvalsText);
        // The long text is appended to a failure, since it identifies the row better than the
        // value that differed.
        EXPECT_EQ(reviewSummary(pr), c.reviewSummary) << c.approvalsText;
        EXPECT_EQ(approvalsCountText(pr), c.countText) << c.approvalsText;
    }
}

TEST(BadgesTests, FinalStateIconsAndWords) {
    EXPECT_EQ(finalStateIcon(PRState::open),
              (FinalStateIconContent{"arrow.triangle.pull", PaletteColor::accent, "Open"}));
    EXPECT_EQ(finalStateIcon(PRState::merged),
              (FinalStateIconContent{"arrow.triangle.merge", PaletteColor::purple, "Merged"}));
    EXPECT_EQ(finalStateIcon(PRState::closed),
              (FinalStateIconContent{"xmark.circle", PaletteColor::secondary, "Closed"}));
    EXPECT_EQ(commentColor, PaletteColor::amber);
}

TEST(BadgesTests, FinalStateBadgeWithoutAndWithTime) {
    const Date now = Date::fromUnixSeconds(1'700'000'000);
    // An open pull request has no closing time to add, so the text and the help are both the bare
    // state word.
    EXPECT_EQ(finalStateBadge(openPR(), true, now, english),
              (FinalStateBadgeContent{"Open", PaletteColor::accent, "Open"}));

    PullRequest merged = openPR();
    merged.state = PRState::merged;
    merged.closedAt = now.addingSeconds(-3 * 3600);
    // `true` asks for the spelled-out relative time. The badge text is measured from `now`, while
    // the help gives the absolute date, so each needs its own check.
    const auto spelled = finalStateBadge(merged, true, now, english);
    EXPECT_EQ(spelled.text, "Merged 3 hours ago");
    EXPECT_EQ(spelled.tint, PaletteColor::purple);
    // 2023-11-14 22:13:20 UTC minus three hours.
    EXPECT_EQ(spelled.help.rfind("Merged Nov 14, 2023", 0), 0u) << spelled.help;
    // 22:13:20 less three hours is 19:13:20, or 7:13 on the twelve-hour clock. Just the date
    // prefix and the clock digits are compared, leaving the separators and the afternoon mark to
    // the locale data.
    EXPECT_NE(spelled.help.find("7:13"), std::string::npos) << spelled.help;

    const auto numeric = finalStateBadge(merged, false, now, english);
    // The narrow wording after the number is left open; it must start with the 3 and differ from
    // the spelled form.
    EXPECT_EQ(numeric.text.rfind("Merged 3", 0), 0u) << numeric.text;
    EXPECT_NE(numeric.text, spelled.text);
}

}  // namespace
}  // namespace tarnwell
