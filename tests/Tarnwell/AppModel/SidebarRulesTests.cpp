/*
 * Checks the rules behind the sidebar list by passing plain values to free functions and comparing
 * what comes back. The rules cover the rows and the recent section, a click on rows already
 * selected, clearing the selection, the sort menu and the add form. The tests share no state, just
 * a helper that builds pull requests told apart by number.
 */
#include <gtest/gtest.h>

#include "Tarnwell/AppModel/Lists/ListControls.h"
#include "Tarnwell/AppModel/Lists/SidebarRules.h"

namespace tarnwell {
namespace {

PullRequest pr(std::int64_t number, PRState state = PRState::open) {
    PullRequest result;
    result.key = PRKey(Forge::github, "github.com", "acme/app", number);
    result.state = state;
    return result;
}

TEST(SidebarRulesTests, RecentSectionAndEmptyState) {
    const auto onlyOpen = sidebarList({pr(1), pr(2)}, {}, PRSortOrder::created);
    EXPECT_EQ(onlyOpen.rows.size(), 2u);
    EXPECT_TRUE(onlyOpen.recent.empty());
    EXPECT_FALSE(onlyOpen.showsEmptyState);
    EXPECT_EQ(onlyOpen.rowConfiguration.timestamp, PRSortOrder::created);
    // The recent section keeps the updated timestamp although the list was asked for created
    // order.
    EXPECT_EQ(onlyOpen.recentConfiguration.timestamp, PRSortOrder::updated);

    // Recent rows alone keep the empty state away.
    const auto onlyRecent = sidebarList({}, {pr(3, PRState::merged)}, PRSortOrder::updated);
    EXPECT_FALSE(onlyRecent.showsEmptyState);
    EXPECT_EQ(onlyRecent.recent.size(), 1u);

    EXPECT_TRUE(sidebarList({}, {}, PRSortOrder::updated).showsEmptyState);
    EXPECT_EQ(recentSectionTitle, "Recently merged or closed");
}

TEST(SidebarRulesTests, ReclickTarget) {
    const std::set<int> one{2};
    struct Case {
        std::string name;
        ListClick click;
        bool isTarget;
    };
    // The x position is judged against the width: at 400 wide, 299.5 is still a target and 301 is
    // not, so the button zone takes about the last 100.
    const Case cases[] = {
        {"selected row, title area", {1, false, one, 2, 50, 400}, true},
        {"selected row, within the button zone", {1, false, one, 2, 301, 400}, false},
        {"selected row, just left of the zone", {1, false, one, 2, 299.5, 400}, true},
        {"another row", {1, false, one, 3, 50, 400}, false},
        {"double click", {2, false, one, 2, 50, 400}, false},
        {"with a modifier", {1, true, one, 2, 50, 400}, false},
        {"below the rows", {1, false, one, std::nullopt, 50, 0}, true},
        {"below the rows without a selection", {1, false, {}, std::nullopt, 50, 0}, false},
        {"one of several selected", {1, false, {2, 3}, 2, 50, 400}, false},
        {"several selected, below the rows", {1, false, {2, 3}, std::nullopt, 50, 0}, true},
    };
    for (const Case& c : cases) {
        const auto target = reclickTarget(c.click);
        EXPECT_EQ(target.has_value(), c.isTarget) << c.name;
        if (target) {
            // The target is the whole selection, so a click below the rows with 2 and 3 selected
            // must return both.
            EXPECT_EQ(*target, c.click.selectedRows) << c.name;
        }
    }
}

TEST(SidebarRulesTests, SelectionClearsOnlyWhenTheClickChangedNothing) {
    // The selection clears when both sets are equal; going from {2} to {3} or to nothing leaves it
    // alone.
    EXPECT_TRUE(clearsSelection({2}, {2}));
    EXPECT_FALSE(clearsSelection({2}, {3}));
    EXPECT_FALSE(clearsSelection({2}, {}));
}

TEST(SidebarRulesTests, SortMenuAndAddForm) {
    EXPECT_EQ(sortMenuEntries(PRSortOrder::created),
              (std::vector<SortMenuEntry>{{"Last Updated", PRSortOrder::updated, false},
                                          {"Date Created", PRSortOrder::created, true}}));
    EXPECT_EQ(sortMenuEntries(PRSortOrder::updated)[0].isChecked, true);

    EXPECT_FALSE(canSubmitAdd("", false));
    // Text made of spaces, newlines and tabs counts as empty.
    EXPECT_FALSE(canSubmitAdd("  \n\t", false));
    EXPECT_TRUE(canSubmitAdd("  https://github.com/a/b/pull/1  ", false));
    // The flag blocks submitting even when the text is a usable link.
    EXPECT_FALSE(canSubmitAdd("https://github.com/a/b/pull/1", true));
}

}  // namespace
}  // namespace tarnwell
