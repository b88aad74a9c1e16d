/*
 * Checks a pull request row as a live widget, through what a user would see and do. The tests
 * build a PRRowWidget from a pull request and a configuration, change it with setInputs,
 * setPullRequest or events sent by hand, and read texts, tooltips, visibility and opacity back
 * from child widgets found by object name, so those names are part of what is tested. Actions run
 * into lambdas that record their arguments, which keeps merging, hiding and opening links inside
 * the test. The last test leaves the row aside for the avatar and swaps a loader shared by all
 * avatars, which it has to reset.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QBuffer>
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

#include "Tarnwell/UI/Common/AvatarWidget.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Lists/PRRowWidget.h"
#include "Tarnwell/UI/Lists/RowMergeButton.h"
#include "Tarnwell/UI/Shell/QtMainExecutor.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

using test::findWidget;

// The two dates lie far apart, 3 hours and 30 days back, so a row that shows the wrong one can be
// told by its text.
PullRequest makePR(std::int64_t number = 42) {
    PullRequest pr;
    pr.key = PRKey(Forge::github, "github.com", "acme/rocket", number);
    pr.title = "Teach the engine to idle";
    pr.url = *URL::parse("https://github.com/acme/rocket/pull/" + std::to_string(number));
    pr.author = "alice";
    pr.ci = CIStatus::passing;
    pr.updatedAt = Date::fromUnixSeconds(Date::now().unixSeconds() - 3 * 3600);
    pr.createdAt = Date::fromUnixSeconds(Date::now().unixSeconds() - 30 * 86400);
    return pr;
}

// Reads through the found label without a check, so the name must belong to an existing QLabel.
QString text(QWidget* root, const char* name) {
    return findWidget<QLabel>(root, name)->text();
}

class PRRowWidgetTests : public test::UITest {};

// The same row is checked at rest, under the pointer and after the pointer has left. It is shown
// first because isVisible() is false for every child of a window that is not on screen.
TEST_F(PRRowWidgetTests, OpenRowInThePopoverLinksItsTitleAndLightsUpUnderThePointer) {
    PRRowWidget row(makePR(), RowConfiguration::popover());
    row.resize(420, 90);
    row.show();
    EXPECT_EQ(text(&row, "reference"), "acme/rocket#42");
    EXPECT_TRUE(findWidget<QLabel>(&row, "dateText")->isVisible());
    EXPECT_TRUE(findWidget<QLabel>(&row, "dateText")->toolTip().startsWith("Updated "));
    EXPECT_EQ(findWidget<QLabel>(&row, "title")->toolTip(), "Open in browser");
    EXPECT_EQ(findWidget<QLabel>(&row, "stateIcon")->toolTip(), "All checks passed");
    EXPECT_EQ(findWidget<QPushButton>(&row, "mergeButton")->text(), "Merge");
    EXPECT_FALSE(findWidget(&row, "authorLabel")->isVisible());
    // At rest the button is faded out through its opacity, so visibility alone would not tell the
    // two states apart.
    EXPECT_EQ(findWidget<QToolButton>(&row, "hideButton")->property("opacity").toDouble(), 0.0);
    EXPECT_FALSE(row.presentation().showsHighlight);

    // Sent straight to the row, so the hover state has changed by the time sendEvent returns;
    // neither a real pointer nor the event loop is involved.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&row, &enter);
    EXPECT_TRUE(row.isHovering());
    EXPECT_TRUE(row.presentation().showsHighlight);
    EXPECT_EQ(findWidget<QToolButton>(&row, "hideButton")->property("opacity").toDouble(), 1.0);
    test::saveScreenshot(&row);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&row, &leave);
    EXPECT_FALSE(row.presentation().showsHighlight);
}

// Sorting by creation makes the date an "Opened" one, where the popover row above says "Updated".
TEST_F(PRRowWidgetTests, SidebarRowShowsTheSortDateWithoutLinkOrHighlight) {
    PRRowWidget row(makePR(), RowConfiguration::sidebar(PRSortOrder::created));
    row.show();
    EXPECT_TRUE(findWidget<QLabel>(&row, "dateText")->toolTip().startsWith("Opened "));
    EXPECT_TRUE(findWidget<QLabel>(&row, "title")->toolTip().isEmpty());
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&row, &enter);
    // The enter event is the same one that lights up a popover row; the configuration alone makes
    // the difference.
    EXPECT_FALSE(row.presentation().showsHighlight);
    int clicks = 0;
    row.onClicked = [&](QPointF, bool) { ++clicks; };
    // A release alone counts as the click, with no press before it. The first button argument
    // names the one let go, the second those still held, hence none.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&row, &release);
    EXPECT_EQ(clicks, 1);
}

// The inputs are chosen to tempt the row: open threads would give an open row a comment icon, and
// the hidden flag would dim it. Only the watched icon may come through.
TEST_F(PRRowWidgetTests, MergedRowShowsItsFinalStateAndNoActionsAndIsNeverDimmed) {
    PullRequest pr = makePR();
    pr.state = PRState::merged;
    pr.unresolvedThreads = 2;
    PRRowWidget row(pr, RowConfiguration::sidebarRecent());
    row.setInputs({.isWatched = true, .isHidden = true});
    row.resize(420, 80);
    row.show();
    EXPECT_FALSE(findWidget<QLabel>(&row, "dateText")->isVisible());
    EXPECT_TRUE(findWidget<QLabel>(&row, "finalStateBadge")->isVisible());
    EXPECT_TRUE(findWidget<QLabel>(&row, "finalStateBadge")->text().startsWith("Merged"));
    EXPECT_FALSE(findWidget(&row, "actionColumn")->isVisible());
    // The hidden flag is set, yet the opacity stays at 1; an open row with that flag drops to 0.6.
    EXPECT_EQ(row.property("rowOpacity").toDouble(), 1.0);
    // findChild gives null for a name that does not exist, which here is the expected outcome.
    EXPECT_EQ(row.findChild<QWidget*>("statusIcon:text.bubble.fill"), nullptr);
    EXPECT_NE(row.findChild<QWidget*>("statusIcon:binoculars.fill"), nullptr);
    test::saveScreenshot(&row);
}

// The two rows differ in the draft flag, besides their numbers, so the draft state is what turns
// the pill grey and disables it.
TEST_F(PRRowWidgetTests, TheMergePillIsGreenWithDarkTextAndGreyWhenTheMergeCannotStart) {
    PullRequest draft = makePR(7);
    draft.isDraft = true;
    PRRowWidget mergeable(makePR(), RowConfiguration::sidebar(PRSortOrder::updated));
    PRRowWidget blocked(draft, RowConfiguration::sidebar(PRSortOrder::updated));
    for (PRRowWidget* row : {&mergeable, &blocked}) {
        row->resize(420, 90);
        row->show();
    }
    auto* green = findWidget<RowMergeButton>(&mergeable, "mergeButton");
    ASSERT_NE(green, nullptr);
    EXPECT_TRUE(green->isEnabled());
    EXPECT_EQ(green->fill(), Palette::green.resolve(green->palette()));
    // Black at alpha 204 of 255, that is 80 percent, so some of the green shows through the text.
    EXPECT_EQ(green->textColor(), QColor(0, 0, 0, 204));
    // The pill's middle is painted in its fill.
    const QImage image = green->grab().toImage();
    // Row 1 of the image lies above the text, so the sample hits bare fill. rgb() leaves alpha out
    // of the comparison.
    EXPECT_EQ(image.pixelColor(image.width() / 2, 1).rgb(), green->fill().rgb());

    auto* grey = findWidget<RowMergeButton>(&blocked, "mergeButton");
    EXPECT_FALSE(grey->isEnabled());
    EXPECT_EQ(grey->fill(), TextStyles::color(ForegroundStyle::quaternary, blocked.palette()));
    EXPECT_EQ(grey->textColor(), TextStyles::color(ForegroundStyle::secondary, blocked.palette()));
    EXPECT_EQ(grey->toolTip(), "Drafts can't be merged. Mark it ready for review first.");
}

// The button is fully opaque here without any pointer over the row, while on a row that is not
// hidden it waits for the hover.
TEST_F(PRRowWidgetTests, HiddenOpenRowIsDimmedAndShowsItsUnhideButton) {
    PRRowWidget row(makePR(), RowConfiguration::sidebar(PRSortOrder::updated));
    row.setInputs({.isHidden = true});
    row.show();
    EXPECT_EQ(row.property("rowOpacity").toDouble(), 0.6);
    EXPECT_EQ(findWidget<QToolButton>(&row, "hideButton")->property("opacity").toDouble(), 1.0);
}

TEST_F(PRRowWidgetTests, SomeoneElsesRowShowsTheAuthorAndNoMergeButton) {
    PRRowWidget row(makePR(), RowConfiguration::popover());
    row.setInputs({.isAuthoredByOthers = true});
    row.show();
    EXPECT_TRUE(findWidget(&row, "authorLabel")->isVisible());
    EXPECT_EQ(text(&row, "authorText"), "by alice");
    EXPECT_EQ(findWidget(&row, "authorLabel")->toolTip(), "Opened by alice");
    EXPECT_FALSE(findWidget(&row, "mergeButton")->isVisible());
    // Asks whether the button would show within the row, whatever the state of the row's own
    // window.
    EXPECT_TRUE(findWidget(&row, "hideButton")->isVisibleTo(&row));
}

// Follows one row through three states of its pull request, since icons are updated in place and
// leftovers from the state before must not show.
TEST_F(PRRowWidgetTests, StatusIconsCarryCountsAndHelp) {
    PullRequest pr = makePR();
    pr.unresolvedThreads = 3;
    pr.isDraft = true;
    PRRowWidget row(pr, RowConfiguration::popover());
    // Watched with nothing waiting: the icon appears, but a count of zero gets no label.
    row.setInputs({.isWatched = true, .waiting = 0});
    row.resize(460, 90);
    row.show();
    auto* comments = row.findChild<QWidget*>("statusIcon:text.bubble.fill");
    ASSERT_NE(comments, nullptr);
    EXPECT_EQ(comments->toolTip(), "3 open comments");
    EXPECT_EQ(comments->findChild<QLabel*>("count")->text(), "3");
    auto* watched = row.findChild<QWidget*>("statusIcon:binoculars.fill");
    ASSERT_NE(watched, nullptr);
    EXPECT_EQ(watched->findChild<QLabel*>("count"), nullptr);
    EXPECT_NE(row.findChild<QWidget*>("statusIcon:pencil"), nullptr);

    // A single thread gets a tooltip of its own without a number, where three read "3 open
    // comments".
    pr.unresolvedThreads = 1;
    row.setPullRequest(pr);
    EXPECT_EQ(row.findChild<QWidget*>("statusIcon:text.bubble.fill")->toolTip(), "Open comment");
    test::saveScreenshot(&row);

    // Fewer icons: the views left over take the remaining ones, none keeps a stale symbol or count.
    pr.unresolvedThreads = 0;
    pr.isDraft = false;
    row.setPullRequest(pr);
    EXPECT_EQ(row.findChild<QWidget*>("statusIcon:text.bubble.fill"), nullptr);
    EXPECT_EQ(row.findChild<QWidget*>("statusIcon:pencil"), nullptr);
    // Widgets that are no longer needed may still be children of the row, so only those visible
    // within it are collected. Exactly one must remain.
    QStringList shown;
    for (QWidget* icon : row.findChildren<QWidget*>(QRegularExpression("^statusIcon:")))
        if (icon->isVisibleTo(&row)) shown << icon->objectName();
    EXPECT_EQ(shown, QStringList{"statusIcon:binoculars.fill"});
    EXPECT_EQ(row.findChild<QWidget*>("statusIcon:binoculars.fill")->findChild<QLabel*>("count"), nullptr);
}

// A QLabel left at its default format guesses and would render such a title as markup. Title and
// author come from the forge, so they must appear letter for letter, tags included.
TEST_F(PRRowWidgetTests, ForgeTextsAreNeverRichText) {
    PullRequest pr = makePR();
    pr.title = "<b>bold</b> <img src=x>";
    pr.author = "<i>mallory</i>";
    PRRowWidget row(pr, RowConfiguration::popover());
    row.setInputs({.isAuthoredByOthers = true});
    for (QLabel* label : row.findChildren<QLabel*>()) {
        // Labels that are empty or carry a picture show no text, so their format does not matter.
        if (!label->text().isEmpty() && label->pixmap().isNull())
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    EXPECT_EQ(text(&row, "title"), "<b>bold</b> <img src=x>");
}

// Walks the whole path twice: the first question is cancelled and must start nothing, the second
// is confirmed and its merge is made to fail.
TEST_F(PRRowWidgetTests, MergeAsksFirstWithoutBlockingAndReportsFailures) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* row = new PRRowWidget(makePR(), RowConfiguration::popover());
    // The layout hands the row to the window, which then owns and deletes it.
    layout->addWidget(row);
    std::vector<PRKey> merged;
    PRActionState::ActionCompletion finish;
    // Keeps the completion instead of calling it, so the merge stays pending until the test
    // decides how it ends.
    row->setOperations({.merge = [&](const PullRequest& pr, PRActionState::ActionCompletion done) {
        merged.push_back(pr.key);
        finish = std::move(done);
    }});
    window.show();

    findWidget<QPushButton>(row, "mergeButton")->click();
    // open() returned: the test goes on while the question is up.
    QMessageBox* question = row->mergeConfirmation();
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->isVisible());
    EXPECT_EQ(question->windowModality(), Qt::WindowModal);
    EXPECT_EQ(question->text(), "Merge acme/rocket#42?");
    EXPECT_EQ(question->informativeText(), QString::fromUtf8("Merges “Teach the engine to idle” using the "
                                                             "repository's default method."));
    test::saveScreenshot(question, "PRRowWidgetTests.MergeConfirmation");

    findWidget<QPushButton>(question, "cancelMerge")->click();
    // The question is let go only after the click has been handled, so the event loop has to run
    // before the row reports none.
    EXPECT_TRUE(test::processEventsUntil([&] { return row->mergeConfirmation() == nullptr; }));
    EXPECT_FALSE(row->actions()->isConfirmingMerge());
    EXPECT_TRUE(merged.empty());

    findWidget<QPushButton>(row, "mergeButton")->click();
    ASSERT_NE(row->mergeConfirmation(), nullptr);
    findWidget<QPushButton>(row->mergeConfirmation(), "confirmMerge")->click();
    // Confirming calls the operation within the click itself; no events are processed in between.
    ASSERT_EQ(merged.size(), 1u);
    ASSERT_TRUE(finish);
    // Plays a failed merge. The exception's message must reach the alert's informative text
    // unchanged.
    finish(std::make_exception_ptr(std::runtime_error("The branch is protected.")));
    auto* alert = row->findChild<QMessageBox*>("actionFailure");
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText(), "The branch is protected.");
    alert->button(QMessageBox::Ok)->click();
    // Closing the alert must also clear the stored failure, or the row would go on holding an
    // error the user has already dismissed.
    EXPECT_TRUE(test::processEventsUntil([&] { return !row->actions()->failure().has_value(); }));
}

// Triggers the actions directly, so the menu is never opened and the test cannot get stuck waiting
// for it.
TEST_F(PRRowWidgetTests, ContextMenuOffersTheRowsActions) {
    PRRowWidget row(makePR(), RowConfiguration::popover());
    std::vector<PRKey> hidden;
    std::vector<QUrl> opened;
    row.setOperations({.hide = [&](const PRKey& key) { hidden.push_back(key); },
                       .openURL = [&](const QUrl& url) { opened.push_back(url); }});
    // The caller owns the returned menu.
    std::unique_ptr<QMenu> menu(row.makeContextMenu());
    QStringList titles;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) titles << action->text();
    // Guards front() and rules out a menu that has little more than the link.
    ASSERT_GE(titles.size(), 3);
    EXPECT_EQ(titles.front(), "Open in Browser");
    for (QAction* action : menu->actions()) {
        if (action->text() == "Hide") action->trigger();
        if (action->text() == "Open in Browser") action->trigger();
    }
    EXPECT_EQ(hidden.size(), 1u);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().toString(), "https://github.com/acme/rocket/pull/42");
}

TEST_F(PRRowWidgetTests, AvatarShowsTheInitialUntilItsPictureArrives) {
    AvatarWidget fallback("émile", 28, AvatarShape::circle);
    // The first letter takes two bytes in UTF-8, so the initial has to be taken by character, not
    // by byte, and then put in upper case.
    EXPECT_EQ(fallback.initial(), QString::fromUtf8("É"));
    EXPECT_FALSE(fallback.hasImage());
    fallback.load(URL::parse("https://example.com/a.png"));
    EXPECT_FALSE(fallback.hasImage());

    // A small picture is encoded in memory, so the loader below can answer with real PNG bytes
    // without a network.
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    // The size is passed along because PNG data contains zero bytes, at which a plain C string
    // would end.
    const std::string bytes(png.constData(), static_cast<std::size_t>(png.size()));
    EXPECT_EQ(AvatarWidget::decode("not a picture"), nullptr);

    // The fetch ignores the URL and returns its own copy of the bytes; decode turns them into a
    // picture.
    AvatarWidget::setLoader(AvatarLoader::make(
        [bytes](const URL&, std::stop_token) -> std::optional<std::string> { return bytes; },
        &AvatarWidget::decode, std::make_shared<QtMainExecutor>()));
    AvatarWidget avatar("alice", 28, AvatarShape::circle);
    avatar.load(URL::parse("https://example.com/alice.png"));
    // The picture arrives through the event loop, so the test has to process events until it is
    // there.
    EXPECT_TRUE(test::processEventsUntil([&] { return avatar.hasImage(); }));
    // The loader is static and would outlive this test; without the reset, later avatars would all
    // receive the red picture.
    AvatarWidget::setLoader(nullptr);
}

}  // namespace
}  // namespace tarnwell::ui
