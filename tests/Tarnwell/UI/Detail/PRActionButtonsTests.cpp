/*
 * Checks the action buttons of a pull request: their titles, tooltips and enabled state, what a
 * click does, and the drawn distance between symbol and title. A button is built from an action,
 * the harness's model and a pull request, and buttons for one pull request can share a
 * PRActionState, where a failure would show. Clicks go through the model to the harness's fake
 * store, whose recorded actions and hidden set the tests read. The layout test grabs pictures of
 * the same button instead and compares them to find where each part was drawn.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "Tarnwell/UI/Detail/PRActionButtons.h"
#include "tests/Tarnwell/AppModel/AppModelTestSupport.h"
#include "tests/Tarnwell/UI/support/UITest.h"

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
        // Applied to a fresh makePR(), so a case states just what differs from the plain pull
        // request and cannot affect the next case.
        std::function<void(PullRequest&)> change;
        bool mergeEnabled;
        QString mergeHelp;
        QString autoMergeTitle;
        bool autoMergeEnabled;
        QString autoMergeHelp;
    };
    // Auto-merge that is already on can be switched off even where it is not allowed. The two
    // tooltips for a merged pull request differ in their final full stop, which the exact
    // comparison notices.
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
        PRActionButton merge(PRButtonAction::merge, model, pr, state);
        PRActionButton autoMerge(PRButtonAction::autoMerge, model, pr, state);
        EXPECT_EQ(merge.button()->text(), "Merge");
        EXPECT_EQ(merge.button()->isEnabled(), c.mergeEnabled);
        EXPECT_EQ(merge.button()->toolTip(), c.mergeHelp);
        EXPECT_EQ(autoMerge.button()->text(), c.autoMergeTitle);
        EXPECT_EQ(autoMerge.button()->isEnabled(), c.autoMergeEnabled);
        EXPECT_EQ(autoMerge.button()->toolTip(), c.autoMergeHelp);
        // Comes last because it empties the text checked above; the symbol has to remain.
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
    PRActionButton remove(PRButtonAction::remove, model, pr, state);
    PRActionButton autoMerge(PRButtonAction::autoMerge, model, pr, state);
    remove.button()->click();
    // Disabled buttons ignore clicks; the action itself refuses too.
    autoMerge.button()->setEnabled(true);
    autoMerge.button()->click();
    // Draining the executor lets queued work run first, so the empty records below mean that the
    // action was refused and not merely late.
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
    PRActionButton autoMerge(PRButtonAction::autoMerge, model, pr, state);
    // Without show() the isVisible() checks below would be false whatever the button did.
    autoMerge.show();
    autoMerge.button()->click();
    // The fake store has noted the action but keeps it open until finishAction(), which leaves the
    // spinner up for the checks in between.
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
    // Hiding needs no shared action state, so null is passed. The pull requests made here and for
    // the lookup below are separate objects matched by their equal keys.
    PRActionButton hide(PRButtonAction::hide, model, makePR(), nullptr);
    EXPECT_EQ(hide.button()->text(), "Hide");
    EXPECT_EQ(hide.button()->toolTip(), "Hide this pull request from the list");
    hide.button()->click();
    EXPECT_TRUE(harness.store().hidden_.contains(makePR().key));
    EXPECT_EQ(hide.button()->text(), "Unhide");
    EXPECT_EQ(hide.button()->toolTip(), "Show this pull request in the list again");
    hide.button()->click();
    EXPECT_TRUE(harness.store().hidden_.empty());
}

// The columns where two pictures of the same button differ: the ink one of them adds.
struct Ink {
    // Columns counted from 0. Both stay -1 when no ink is found, and empty() can look at left
    // alone because the two are first set together.
    int left = -1;
    int right = -1;
    bool empty() const { return left < 0; }
};
// Leaves a column at its first clear difference, so left keeps the first such column and right
// moves on to the last. If columns 5 to 9 differ, the result is 5 and 9, and a gap between them
// does not show. A channel difference of 95 is ignored, 96 counts. The loops take their bounds
// from a, so b must be at least as large.
Ink inkBetween(const QImage& a, const QImage& b) {
    Ink ink;
    for (int x = 0; x < a.width(); ++x) {
        for (int y = 0; y < a.height(); ++y) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            // Faint anti-aliasing at the edges of the ink does not count.
            if (std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                          std::abs(p.blue() - q.blue()), std::abs(p.alpha() - q.alpha())}) < 96)
                continue;
            if (ink.empty()) ink.left = x;
            ink.right = x;
            break;
        }
    }
    return ink;
}

// The room between a button's symbol and its title, from the title's side: pictures with and without the
// symbol (a blank one of the same size keeps the title in place) and without the title. The blank margins
// inside the symbol's picture and the title's side bearings are not counted, so that a mirrored label
// measures the same.
std::optional<double> symbolToTitleGap(QPushButton* button, Qt::LayoutDirection direction) {
    const QIcon icon = button->icon();
    const QString text = button->text();
    QPixmap blank(button->iconSize());
    blank.fill(Qt::transparent);
    const auto picture = [&](const QIcon& withIcon, const QString& withText) {
        button->setIcon(withIcon);
        button->setText(withText);
        return button->grab().toImage();
    };
    // Set for the whole application and not put back here; the caller restores it.
    QApplication::setLayoutDirection(direction);
    const QImage full = picture(icon, text);
    const QImage titleOnly = picture(QIcon(blank), text);
    const QImage bare = picture(QIcon(blank), QString());
    button->setIcon(icon);
    button->setText(text);
    const Ink symbol = inkBetween(full, titleOnly);
    const Ink title = inkBetween(titleOnly, bare);
    if (symbol.empty() || title.empty()) return std::nullopt;

    // The symbol is drawn alone against an empty picture to find its own margins. With 16 columns
    // and ink in 2 to 12, they are 2 on the left and 16 - 1 - 12 = 3 on the right.
    const QImage drawn = icon.pixmap(button->iconSize()).toImage();
    QImage empty(drawn.size(), drawn.format());
    empty.fill(Qt::transparent);
    const Ink symbolInk = inkBetween(drawn, empty);
    const double symbolLeftMargin = symbolInk.left;
    const double symbolRightMargin = drawn.width() - 1 - symbolInk.right;
    const QFontMetricsF metrics(button->font());
    const QRectF titleInk = metrics.tightBoundingRect(text);
    const double titleLeftMargin = titleInk.left();
    const double titleRightMargin = metrics.horizontalAdvance(text) - titleInk.right();
    // With symbol ink ending at column 20, title ink starting at 28 and facing margins of 3 and 1,
    // the gap is 28 - 20 - 3 - 1 = 4.
    if (direction == Qt::LeftToRight) return title.left - symbol.right - symbolRightMargin - titleLeftMargin;
    // Mirrored, the title's right margin faces the symbol's left one: title ink ending at 40,
    // symbol ink starting at 48 and margins of 1 and 3 give 48 - 40 - 1 - 3 = 4.
    return symbol.left - title.right - titleRightMargin - symbolLeftMargin;
}

// A right-to-left desktop turns the whole application around, not one widget: the mirrored label keeps its
// symbol and title together, as apart as left to right.
TEST_F(PRActionButtonsTests, RightToLeftKeepsEachSymbolBesideItsTitle) {
    Harness harness;
    auto model = harness.makeModel();
    PullRequest pr = makePR();
    pr.autoMergeAllowed = true;
    auto state = PRActionState::make();
    std::vector<std::unique_ptr<PRActionButton>> buttons;
    for (PRButtonAction action :
         {PRButtonAction::merge, PRButtonAction::autoMerge, PRButtonAction::hide, PRButtonAction::remove})
        buttons.push_back(std::make_unique<PRActionButton>(action, model, pr, state));
    for (const auto& button : buttons) {
        SCOPED_TRACE(button->objectName().toStdString());
        button->resize(button->sizeHint());
        button->show();
        const auto leftToRight = symbolToTitleGap(button->button(), Qt::LeftToRight);
        const auto rightToLeft = symbolToTitleGap(button->button(), Qt::RightToLeft);
        // Restored before the assertion, which leaves the test when it fails and would otherwise
        // hand the mirrored direction to later tests.
        QApplication::setLayoutDirection(Qt::LeftToRight);
        ASSERT_TRUE(leftToRight && rightToLeft);
        EXPECT_GE(*leftToRight, 0);
        // Ink edges are whole columns while the font's margins are fractions, so the two
        // directions may differ by up to one pixel.
        EXPECT_LE(std::abs(*rightToLeft - *leftToRight), 1.0);
    }
}

}  // namespace
}  // namespace tarnwell::ui
