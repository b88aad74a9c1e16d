#include <gtest/gtest.h>

#include <QProgressBar>
#include <QPushButton>

#include "Tarnwell/UI/Detail/PRActionButtons.h"
#include "support/UITest.h"
#include "tests/Tarnwell/AppModel/AppModelTestSupport.h"

namespace tarnwell::ui {
namespace {

using Harness = tarnwell::testing::AppModelHarness;

PullRequest makePR() {
    PullRequest pr = tarnwell::testing::makePullRequest("acme/rocket", 42, "N42");
    pr.title = "Teach the engine to idle";
    return pr;
}

class PRActionButtonsTests : public test::UITest {};

TEST_F(PRActionButtonsTests, ButtonsFollowTheRulesOfThePullRequest) {
    struct Case {
        const char* name;
        std::function<void(PullRequest&)> change;
        bool mergeEnabled;
        QString mergeHelp;
        QString autoMergeTitle;
        bool autoMergeEnabled;
        QString autoMergeHelp;
    };
    const std::vector<Case> cases = {
        {"merged", [](PullRequest& pr) { pr.state = PRState::merged; }, false,
         "This pull request is already merged.", "Enable Auto-merge", false,
         "This pull request is already merged"},
        {"no default method, auto-merge allowed", [](PullRequest& pr) { pr.autoMergeAllowed = true; }, true,
         "Merge acme/rocket#42 using the repository's default method", "Enable Auto-merge", true,
         "Merge automatically once requirements are met"},
        {"auto-merge on though not allowed", [](PullRequest& pr) { pr.autoMergeEnabled = true; }, true,
         "Merge acme/rocket#42 using the repository's default method", "Disable Auto-merge", true,
         "Stop merging automatically"},
        {"blocked, auto-merge neither allowed nor on",
         [](PullRequest& pr) { pr.mergeBlocker = "2 approving reviews are required."; }, false,
         "2 approving reviews are required.", "Enable Auto-merge", false,
         "Auto-merge isn't enabled for this repository"},
    };
    Harness harness;
    auto model = harness.makeModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PullRequest pr = makePR();
        c.change(pr);
        auto state = PRActionState::make();
        MergeButton merge(model, pr, state);
        AutoMergeButton autoMerge(model, pr, state);
        EXPECT_EQ(merge.button()->text(), "Merge");
        EXPECT_EQ(merge.button()->isEnabled(), c.mergeEnabled);
        EXPECT_EQ(merge.button()->toolTip(), c.mergeHelp);
        EXPECT_EQ(autoMerge.button()->text(), c.autoMergeTitle);
        EXPECT_EQ(autoMerge.button()->isEnabled(), c.autoMergeEnabled);
        EXPECT_EQ(autoMerge.button()->toolTip(), c.autoMergeHelp);
        merge.setIconOnly(true);
        EXPECT_TRUE(merge.button()->text().isEmpty());
        EXPECT_FALSE(merge.button()->icon().isNull());
    }
}

TEST_F(PRActionButtonsTests, ActionsOnAFinishedPullRequestAreRefusedSilently) {
    Harness harness;
    auto model = harness.makeModel();
    PullRequest pr = makePR();
    pr.state = PRState::closed;
    pr.autoMergeEnabled = true;
    auto state = PRActionState::make();
    RemoveButton remove(model, pr, state);
    AutoMergeButton autoMerge(model, pr, state);
    remove.button()->click();
    // Disabled buttons ignore clicks; the action itself refuses too.
    autoMerge.button()->setEnabled(true);
    autoMerge.button()->click();
    harness.executor->runPending();
    EXPECT_TRUE(harness.store().actions.empty());
    EXPECT_FALSE(harness.log->contains("engine.removeAdded acme/rocket#42"));
    EXPECT_FALSE(state->failure());
}

TEST_F(PRActionButtonsTests, SpinnersStandInWhileTheModelWorks) {
    Harness harness;
    auto model = harness.makeModel();
    PullRequest pr = makePR();
    pr.autoMergeAllowed = true;
    auto state = PRActionState::make();
    AutoMergeButton autoMerge(model, pr, state);
    autoMerge.show();
    autoMerge.button()->click();
    EXPECT_EQ(harness.store().actions, std::vector<std::string>{"autoMerge on acme/rocket#42"});
    EXPECT_FALSE(autoMerge.button()->isVisible());
    EXPECT_TRUE(autoMerge.progress()->isVisible());
    EXPECT_EQ(autoMerge.progress()->toolTip(), "Updating auto-merge…");
    harness.store().finishAction();
    EXPECT_TRUE(autoMerge.button()->isVisible());
    EXPECT_FALSE(state->failure());
}

TEST_F(PRActionButtonsTests, HideButtonTogglesTheStoresHiddenSet) {
    Harness harness;
    auto model = harness.makeModel();
    HideButton hide(model, makePR());
    EXPECT_EQ(hide.button()->text(), "Hide");
    EXPECT_EQ(hide.button()->toolTip(), "Hide this pull request from the list");
    hide.button()->click();
    EXPECT_TRUE(harness.store().hidden_.contains(makePR().key));
    EXPECT_EQ(hide.button()->text(), "Unhide");
    EXPECT_EQ(hide.button()->toolTip(), "Show this pull request in the list again");
    hide.button()->click();
    EXPECT_TRUE(harness.store().hidden_.empty());
}

}  // namespace
}  // namespace tarnwell::ui
