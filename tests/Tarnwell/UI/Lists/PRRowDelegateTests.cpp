// Rows as the delegate lays them out and paints them, in a list without an app model: the inputs a row reads
// from the store are set on the list's model.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include "Tarnwell/UI/Common/AvatarWidget.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Lists/PRListView.h"
#include "Tarnwell/UI/Shell/QtMainExecutor.h"
#include "tests/Tarnwell/UI/support/ListRows.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

using test::findWidget;
using Part = PRListView::Part;
using InfoKind = PRRowLayout::InfoItem::Kind;

// An open pull request with passing checks; each test changes just the fields it is about.
PullRequest makePR(std::int64_t number = 42) {
    PullRequest pr;
    pr.key = PRKey(Forge::github, "github.com", "acme/rocket", number);
    pr.title = "Teach the engine to idle";
    pr.url = *URL::parse("https://github.com/acme/rocket/pull/" + std::to_string(number));
    pr.author = "alice";
    pr.ci = CIStatus::passing;
    pr.autoMergeAllowed = true;
    // Updated three hours ago (10800 seconds) but opened 30 days ago, so the two dates a row can
    // show are clearly different.
    pr.updatedAt = Date::fromUnixSeconds(Date::now().unixSeconds() - 3 * 3600);
    pr.createdAt = Date::fromUnixSeconds(Date::now().unixSeconds() - 30 * 86400);
    return pr;
}

// A list of rows in the given configuration, each with its inputs.
struct Rows {
    explicit Rows(std::vector<std::pair<PullRequest, RowInputs>> rows,
                  RowConfiguration configuration = RowConfiguration::popover(), int width = 460) {
        std::vector<PRListEntry> entries;
        for (const auto& [pr, inputs] : rows) {
            entries.push_back({pr, configuration, std::nullopt});
            // Inputs are kept by key, not by row, so they can be set before the entries exist and
            // are in place when the rows are first laid out.
            view.listModel()->setInputs(pr.key, inputs);
        }
        // `setEntries` takes the list whole, so every row is there when the constructor returns.
        view.listModel()->setEntries(std::move(entries));
        view.resize(width, 500);
        view.show();
    }
    explicit Rows(const PullRequest& pr, RowConfiguration configuration = RowConfiguration::popover(),
                  RowInputs inputs = {})
        : Rows({{pr, inputs}}, configuration) {}

    // The rectangles in a row's layout are relative to the row's content, while the pointer's
    // position is in the view. With the content at (8, 100) and a part centred on (50, 10), the
    // help is asked for at (58, 110).
    QString help(const PRKey& key, const QRect& part) {
        return test::helpAt(&view, key, view.rowContentRect(key).topLeft() + part.center());
    }

    PRListView view;
};

class PRRowDelegateTests : public test::UITest {};

TEST_F(PRRowDelegateTests, OpenRowInThePopoverLinksItsTitleAndLightsUpUnderThePointer) {
    const PullRequest pr = makePR();
    Rows rows(pr);
    const PRRowLayout& l = rows.view.rowLayout(pr.key);
    EXPECT_EQ(l.reference.text, "acme/rocket#42");
    EXPECT_FALSE(l.date.text.isEmpty());
    EXPECT_TRUE(rows.help(pr.key, l.date.rect).startsWith("Updated "));
    EXPECT_EQ(rows.help(pr.key, l.title), "Open in browser");
    EXPECT_EQ(rows.help(pr.key, l.stateIcon), "All checks passed");
    EXPECT_FALSE(l.merge.isNull());
    EXPECT_EQ(test::infoItem(&rows.view, pr.key, InfoKind::author), nullptr);
    // The hide button has its place in the layout all the time and is only transparent until the
    // pointer comes, so hovering does not move anything in the row.
    EXPECT_EQ(rows.view.presentation(pr.key).hideButtonOpacity, 0.0);
    EXPECT_FALSE(rows.view.presentation(pr.key).showsHighlight);

    test::hoverRow(&rows.view, pr.key);
    EXPECT_EQ(rows.view.hoveredRow(), 0);
    EXPECT_TRUE(rows.view.presentation(pr.key).showsHighlight);
    EXPECT_EQ(rows.view.presentation(pr.key).hideButtonOpacity, 1.0);
    test::saveScreenshot(&rows.view);
    // The pointer's events go to the viewport, not to the view itself, so that is where leaving
    // has to be told.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(rows.view.viewport(), &leave);
    EXPECT_FALSE(rows.view.presentation(pr.key).showsHighlight);

    // The linked title opens the pull request.
    std::vector<QUrl> opened;
    // Replaces the opening of a browser, so the click only leaves its address here.
    rows.view.setOperations({.openURL = [&](const QUrl& url) { opened.push_back(url); }});
    test::clickRow(&rows.view, pr.key, Part::title);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().toString(), "https://github.com/acme/rocket/pull/42");
}

TEST_F(PRRowDelegateTests, SidebarRowShowsTheSortDateWithoutLinkOrHighlight) {
    const PullRequest pr = makePR();
    // The order by creation decides which date is shown: "Opened" here, where the popover's row
    // says "Updated" for the same pull request.
    Rows rows(pr, RowConfiguration::sidebar(PRSortOrder::created));
    const PRRowLayout& l = rows.view.rowLayout(pr.key);
    EXPECT_TRUE(rows.help(pr.key, l.date.rect).startsWith("Opened "));
    EXPECT_TRUE(rows.help(pr.key, l.title).isEmpty());
    test::hoverRow(&rows.view, pr.key);
    EXPECT_FALSE(rows.view.presentation(pr.key).showsHighlight);
    int clicks = 0;
    rows.view.onRowClicked = [&](const PRKey&, QPointF, double, bool, int) { ++clicks; };
    // The title is no link here: a click on it is a click on the row.
    test::clickRow(&rows.view, pr.key, Part::title);
    EXPECT_EQ(clicks, 1);
}

TEST_F(PRRowDelegateTests, MergedRowShowsItsFinalStateAndNoActionsAndIsNeverDimmed) {
    PullRequest pr = makePR();
    pr.state = PRState::merged;
    // Open comments that would give an open row an icon; once merged, the row must leave them out,
    // as the list of symbols below shows.
    pr.unresolvedThreads = 2;
    // Hidden on purpose: a hidden open row is drawn at 0.6, but a merged one has to stay at 1.0.
    Rows rows(pr, RowConfiguration::sidebarRecent(), {.isWatched = true, .isHidden = true});
    const PRRowLayout& l = rows.view.rowLayout(pr.key);
    EXPECT_TRUE(l.date.text.isEmpty());
    const PRRowLayout::InfoItem* badge = test::infoItem(&rows.view, pr.key, InfoKind::finalBadge);
    ASSERT_NE(badge, nullptr);
    EXPECT_TRUE(badge->shownText.startsWith("Merged"));
    EXPECT_TRUE(l.merge.isNull());
    EXPECT_TRUE(l.hide.isNull());
    EXPECT_EQ(rows.view.presentation(pr.key).opacity, 1.0);
    EXPECT_EQ(test::statusSymbols(&rows.view, pr.key), QStringList{"binoculars.fill"});
    test::saveScreenshot(&rows.view);
}

TEST_F(PRRowDelegateTests, HiddenOpenRowIsDimmedAndShowsItsUnhideButton) {
    const PullRequest pr = makePR();
    Rows rows(pr, RowConfiguration::sidebar(PRSortOrder::updated), {.isHidden = true});
    EXPECT_EQ(rows.view.presentation(pr.key).opacity, 0.6);
    // Full strength without the pointer over the row, unlike the row that is not hidden, whose
    // button starts at 0.0.
    EXPECT_EQ(rows.view.presentation(pr.key).hideButtonOpacity, 1.0);
    EXPECT_EQ(rows.view.rowLayout(pr.key).hideText.text, "Unhide");
}

TEST_F(PRRowDelegateTests, SomeoneElsesRowShowsTheAuthorAndNoMergeButton) {
    const PullRequest pr = makePR();
    // The input decides this, not the name: the author is alice in the other tests too, and there
    // no author is shown.
    Rows rows(pr, RowConfiguration::popover(), {.isAuthoredByOthers = true});
    const PRRowLayout::InfoItem* author = test::infoItem(&rows.view, pr.key, InfoKind::author);
    ASSERT_NE(author, nullptr);
    EXPECT_EQ(author->shownText, "by alice");
    EXPECT_EQ(rows.help(pr.key, author->rect), "Opened by alice");
    // No avatar without an address for one.
    EXPECT_TRUE(author->symbol.isNull());
    EXPECT_TRUE(rows.view.rowLayout(pr.key).merge.isNull());
    EXPECT_FALSE(rows.view.rowLayout(pr.key).hide.isNull());
    // The same button that says "Unhide" on a hidden row says "Remove" on someone else's.
    EXPECT_EQ(rows.view.rowLayout(pr.key).hideText.text, "Remove");
}

TEST_F(PRRowDelegateTests, StatusIconsCarryCountsAndHelp) {
    PullRequest pr = makePR();
    pr.unresolvedThreads = 3;
    pr.isDraft = true;
    // Watched with a `waiting` of 0: the binoculars appear, but a count of zero is left out
    // instead of drawn as "0".
    Rows rows(pr, RowConfiguration::popover(), {.isWatched = true, .waiting = 0});
    EXPECT_EQ(test::statusSymbols(&rows.view, pr.key),
              (QStringList{"text.bubble.fill", "pencil", "binoculars.fill"}));
    EXPECT_EQ(test::statusCount(&rows.view, pr.key, "text.bubble.fill"), "3");
    EXPECT_EQ(test::statusCount(&rows.view, pr.key, "binoculars.fill"), "");
    // A status item in the layout holds only an index into the presentation's icons, so the symbol
    // is looked up there and the help asked for at the item's place. The result is empty when no
    // such icon is shown.
    auto helpOf = [&](const QString& symbol) {
        for (const PRRowLayout::InfoItem& item : rows.view.rowLayout(pr.key).info) {
            if (item.kind == InfoKind::status &&
                qs(rows.view.presentation(pr.key).statusIcons[item.statusIndex].symbol) == symbol)
                return rows.help(pr.key, item.symbol);
        }
        return QString();
    };
    EXPECT_EQ(helpOf("text.bubble.fill"), "3 open comments");

    pr.unresolvedThreads = 1;
    // The entry holds its own copy of the pull request, so a change to `pr` reaches the row only
    // by handing it over again. The inputs stay with the key, which is why the row is still
    // watched afterwards.
    rows.view.listModel()->setEntries({{pr, RowConfiguration::popover(), std::nullopt}});
    // A single comment is named without its number, while three gave "3 open comments".
    EXPECT_EQ(helpOf("text.bubble.fill"), "Open comment");
    test::saveScreenshot(&rows.view);

    pr.unresolvedThreads = 0;
    pr.isDraft = false;
    // With no open comments and no draft, both icons go and the watching icon is the only one
    // left.
    rows.view.listModel()->setEntries({{pr, RowConfiguration::popover(), std::nullopt}});
    EXPECT_EQ(test::statusSymbols(&rows.view, pr.key), QStringList{"binoculars.fill"});
    EXPECT_EQ(test::statusCount(&rows.view, pr.key, "binoculars.fill"), "");
}

TEST_F(PRRowDelegateTests, ContentHeightFollowsTheRowsTheirTextsAndTheWidth) {
    PullRequest first = makePR(1), second = makePR(2);
    Rows rows({{first, {}}, {second, {}}});
    PRListView& view = rows.view;
    // The margins count towards the content height: with no rows at all it is still 4 + 6 = 10, as
    // the last check shows.
    view.setVerticalMargins(4, 6);
    auto show = [&](const std::vector<PullRequest>& prs) {
        std::vector<PRListEntry> entries;
        for (const PullRequest& pr : prs) entries.push_back({pr, RowConfiguration::popover(), std::nullopt});
        view.listModel()->setEntries(std::move(entries));
    };
    // The height measured row by row, as it is now.
    auto measured = [&] {
        // Adds up the rows' heights afresh each time, so a content height left over from earlier
        // rows or an earlier width shows up as a difference.
        int height = 4 + 6;
        for (int row = 0; row < view.listModel()->rowCount(); ++row)
            height += view.rowDelegate()->rowHeight(row);
        return height;
    };

    const int two = view.contentHeight();
    EXPECT_EQ(two, measured());
    show({first, second, makePR(3)});
    EXPECT_GT(view.contentHeight(), two) << "a row added";
    EXPECT_EQ(view.contentHeight(), measured());
    show({first, second});
    EXPECT_EQ(view.contentHeight(), two) << "the row gone again";

    // The same keys, one title long enough to take more lines.
    second.title = std::string(40, 'x') + " " + std::string(10, 'y');
    // The title becomes 40 + 1 + 10 characters and six times 24 more, 195 in all, too long for one
    // line of a list 460 wide.
    for (int i = 0; i < 6; ++i) second.title += " a long title that wraps";
    // Number and keys of the rows are as before, so the height has to follow a changed text and
    // not just rows that come or go.
    show({first, second});
    const int wrapped = view.contentHeight();
    EXPECT_GT(wrapped, two) << "a row that grew";
    EXPECT_EQ(wrapped, measured());
    // No entries are handed over here; the width alone changes from 460 to 240, and the rows must
    // be measured again for it.
    view.resize(240, 500);
    EXPECT_GT(view.contentHeight(), wrapped) << "a narrower list";
    EXPECT_EQ(view.contentHeight(), measured());

    show({});
    EXPECT_EQ(view.contentHeight(), 4 + 6) << "no rows";
}

TEST_F(PRRowDelegateTests, ForgeTextsAreNeverRichText) {
    PullRequest pr = makePR();
    // Titles and names come from the forge and may look like markup. Qt can take such a text for
    // rich text, so the tags must come through as plain characters in the layout and in the
    // accessible text.
    pr.title = "<b>bold</b> <img src=x>";
    pr.author = "<i>mallory</i>";
    Rows rows(pr, RowConfiguration::popover(), {.isAuthoredByOthers = true});
    EXPECT_EQ(rows.view.rowLayout(pr.key).titleLines.front().text, "<b>bold</b> <img src=x>");
    EXPECT_EQ(test::infoItem(&rows.view, pr.key, InfoKind::author)->shownText, "by <i>mallory</i>");
    // A screen reader is given the reference, a comma and the title in one text.
    EXPECT_EQ(rows.view.listModel()->data(rows.view.listModel()->index(0), Qt::AccessibleTextRole).toString(),
              "acme/rocket#42, <b>bold</b> <img src=x>");
}

TEST_F(PRRowDelegateTests, MergeAsksFirstWithoutBlockingAndReportsFailures) {
    const PullRequest pr = makePR();
    Rows rows(pr);
    std::vector<PRKey> merged;
    PRActionState::ActionCompletion finish;
    rows.view.setOperations({.merge = [&](const PullRequest& p, PRActionState::ActionCompletion done) {
        merged.push_back(p.key);
        // Keeps the completion instead of calling it, so the merge stays under way until the test
        // ends it, with the result it chooses.
        finish = std::move(done);
    }});

    test::clickRow(&rows.view, pr.key, Part::merge);
    // open() returned: the test goes on while the question is up.
    QMessageBox* question = rows.view.mergeConfirmation(pr.key);
    // The checks below go through this pointer, so the test has to stop here if no question came
    // up.
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->isVisible());
    EXPECT_EQ(question->windowModality(), Qt::WindowModal);
    EXPECT_EQ(question->text(), "Merge acme/rocket#42?");
    EXPECT_EQ(question->informativeText(), QString::fromUtf8("Merges “Teach the engine to idle” using the "
                                                             "repository's default method."));
    test::saveScreenshot(question, "PRRowDelegateTests.MergeConfirmation");

    findWidget<QPushButton>(question, "cancelMerge")->click();
    // The question goes away only as events are processed, so its end is waited for. After that
    // the row must not count as confirming any more, and nothing may have been merged.
    EXPECT_TRUE(test::processEventsUntil([&] { return rows.view.mergeConfirmation(pr.key) == nullptr; }));
    EXPECT_FALSE(rows.view.actions(pr.key)->isConfirmingMerge());
    EXPECT_TRUE(merged.empty());

    // A cancelled question must not keep the row from asking again.
    test::clickRow(&rows.view, pr.key, Part::merge);
    ASSERT_NE(rows.view.mergeConfirmation(pr.key), nullptr);
    findWidget<QPushButton>(rows.view.mergeConfirmation(pr.key), "confirmMerge")->click();
    // Confirming starts the merge within the click, so there is nothing to wait for.
    ASSERT_EQ(merged.size(), 1u);
    ASSERT_TRUE(finish);
    // A failure is passed on as an exception, and its message becomes the alert's informative
    // text.
    finish(std::make_exception_ptr(std::runtime_error("The branch is protected.")));
    QMessageBox* alert = rows.view.failureAlert(pr.key);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText(), "The branch is protected.");
    alert->button(QMessageBox::Ok)->click();
    // Closing the alert also clears the failure kept in the row's action state.
    EXPECT_TRUE(test::processEventsUntil([&] { return !rows.view.actions(pr.key)->failure().has_value(); }));
}

TEST_F(PRRowDelegateTests, ContextMenuOffersTheRowsActions) {
    const PullRequest pr = makePR();
    Rows rows(pr);
    std::vector<PRKey> hidden;
    std::vector<QUrl> opened;
    rows.view.setOperations({.hide = [&](const PRKey& key) { hidden.push_back(key); },
                             .openURL = [&](const QUrl& url) { opened.push_back(url); }});
    // The menu is built without being shown and belongs to the caller, so the pointer deletes it.
    std::unique_ptr<QMenu> menu(rows.view.makeContextMenu(pr.key));
    QStringList titles;
    // Writing separators as dashes lets one comparison check the order and the grouping together.
    for (QAction* action : menu->actions()) titles << (action->isSeparator() ? "—" : action->text());
    // The merge button's action leads, so that the keyboard reaches it too.
    EXPECT_EQ(titles, (QStringList{QString::fromUtf8("Merge…"), "—", "Open in Browser", "Copy URL", "—",
                                   "Enable Auto-merge", "—", "Hide"}));
    // Triggering an action runs it as a click would, though the menu was never on the screen.
    for (QAction* action : menu->actions()) {
        if (action->text() == "Hide") action->trigger();
        if (action->text() == "Open in Browser") action->trigger();
    }
    EXPECT_EQ(hidden.size(), 1u);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().toString(), "https://github.com/acme/rocket/pull/42");
}

TEST_F(PRRowDelegateTests, AvatarShowsTheInitialUntilItsPictureArrives) {
    // The first letter takes two bytes in UTF-8. The initial has to be the whole character, made
    // upper case; the first byte alone would be no letter.
    AvatarWidget fallback("émile", 28, AvatarShape::circle);
    EXPECT_EQ(fallback.initial(), QString::fromUtf8("É"));
    EXPECT_FALSE(fallback.hasImage());
    fallback.load(URL::parse("https://example.com/a.png"));
    // Starting a load must not make the avatar claim a picture it has not received; it goes on
    // showing the initial.
    EXPECT_FALSE(fallback.hasImage());

    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QByteArray png;
    // The picture is encoded in memory, with no file. The buffer must be open for writing before
    // `save`, which then fills `png`.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    // The length is given because PNG data contains zero bytes, and a string made from the pointer
    // alone would end at the first.
    const std::string bytes(png.constData(), static_cast<std::size_t>(png.size()));
    // Data that cannot be read as a picture gives null, not an empty picture.
    EXPECT_EQ(AvatarWidget::decode("not a picture"), nullptr);

    AvatarWidget::setLoader(AvatarLoader::make(
        [bytes](const URL&, std::stop_token) -> std::optional<std::string> { return bytes; },
        &AvatarWidget::decode, std::make_shared<QtMainExecutor>()));
    AvatarWidget avatar("alice", 28, AvatarShape::circle);
    avatar.load(URL::parse("https://example.com/alice.png"));
    // The result comes back through the main thread's executor, so it arrives only while events
    // are processed.
    EXPECT_TRUE(test::processEventsUntil([&] { return avatar.hasImage(); }));
    // The picture can also be had by its address alone, without the avatar that loaded it.
    EXPECT_FALSE(AvatarWidget::cachedPicture(URL::parse("https://example.com/alice.png")).isNull());
    // The loader is shared by all avatars, so it is taken out again; otherwise later tests would
    // get this one's picture.
    AvatarWidget::setLoader(nullptr);
}

}  // namespace
}  // namespace tarnwell::ui
