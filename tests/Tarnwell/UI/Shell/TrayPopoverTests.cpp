/*
 * Drives the tray popup over the app model, fed by an in-memory forge, and reads the outcome from
 * the popup's child widgets, found by object name, and from its PRListView. A test first sets what
 * the forge answers, then starts or refreshes the model, and only then checks labels, rows and
 * geometry. Palette and font belong to the whole application, so the tests that change them put
 * the originals back at their end.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include "Tarnwell/UI/Common/ErrorBanner.h"
#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/StatusBanners.h"
#include "Tarnwell/UI/Common/SymbolView.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Lists/PRListView.h"
#include "Tarnwell/UI/Lists/SidebarListWidget.h"
#include "Tarnwell/UI/Shell/TrayPopover.h"
#include "TarnwellCore/Forge/ForgeError.h"
#include "tests/Tarnwell/UI/support/FakeForgeAppModel.h"
#include "tests/Tarnwell/UI/support/ListRows.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

using test::findWidget;
using Operation = FakeForgeClient::Operation;

// A pull request of acme/rocket: the higher the number, the longer ago it was updated.
PullRequest makePR(std::int64_t number) {
    PullRequest pr;
    pr.key = PRKey(Forge::github, "github.com", "acme/rocket", number);
    pr.nodeID = "N" + std::to_string(number);
    pr.title = "Change number " + std::to_string(number);
    pr.url = *URL::parse("https://github.com/acme/rocket/pull/" + std::to_string(number));
    pr.author = "me";
    // Odd numbers pass and even ones are pending, so two neighbouring numbers give a list with
    // both states.
    pr.ci = number % 2 ? CIStatus::passing : CIStatus::pending;
    // Number 1 is 15 minutes old and number 3 is 45, so the newest-first order is 1, 2, 3. The
    // clock is read on each call, so two calls with the same number can differ in their dates; the
    // tests therefore compare keys.
    pr.updatedAt = Date::fromUnixSeconds(Date::now().unixSeconds() - number * 900);
    pr.createdAt = pr.updatedAt;
    return pr;
}

// The popup as the app builds it: over the app model, whose list store the in-memory forge fills.
class TrayPopoverTests : public test::UITest, protected test::FakeForgeAppModel {
  protected:
    // Popups are locals of the test bodies, so they are already destroyed when the model shuts
    // down here.
    void TearDown() override { shutDownModel(); }
};

TEST_F(TrayPopoverTests, ShowsTheCountRowsAndFooterAndFiltersTheList) {
    ASSERT_TRUE(startModelWith({makePR(1), makePR(2), makePR(3)}));
    TrayPopover popover(model);
    int quits = 0;
    popover.onQuit = [&] { ++quits; };
    popover.show();
    EXPECT_EQ(findWidget<QLabel>(&popover, "count")->text(), "3");
    EXPECT_TRUE(findWidget<QLabel>(&popover, "lastUpdated")->text().startsWith("Updated "));
    PRListView* rows = popover.list();
    // Asserted, not just expected, because the next check dereferences the row.
    ASSERT_TRUE(rows->rowOf(makePR(2).key));
    EXPECT_EQ(rows->listModel()->entry(*rows->rowOf(makePR(2).key)).configuration,
              RowConfiguration::popover());
    EXPECT_FALSE(findWidget(&popover, "emptyState")->isVisible());
    EXPECT_EQ(findWidget<QLineEdit>(&popover, "filterField")->placeholderText(),
              "Filter by title, repo, or number");

    // Typing filters the store's list, and the popup shows what passes.
    findWidget<QLineEdit>(&popover, "filterField")->textEdited("#2");
    // The signal was emitted by hand because QLineEdit sends textEdited only for a user's edits,
    // not for setText().
    EXPECT_EQ(store()->query(), "#2");
    EXPECT_EQ(findWidget<QLabel>(&popover, "count")->text(), "1");
    EXPECT_EQ(rows->listModel()->keys(), std::vector<PRKey>{makePR(2).key});
    findWidget<QLineEdit>(&popover, "filterField")->textEdited("");
    EXPECT_EQ(findWidget<QLabel>(&popover, "count")->text(), "3");
    // The whole order is compared, so rows that return after filtering must also be back in their
    // places.
    EXPECT_EQ(rows->listModel()->keys(), (std::vector<PRKey>{makePR(1).key, makePR(2).key, makePR(3).key}));
    findWidget<QPushButton>(&popover, "quit")->click();
    EXPECT_EQ(quits, 1);
    test::saveScreenshot(&popover);

    // A refresh keeps the rows of the pull requests still open, with their action state.
    const std::shared_ptr<PRActionState> kept = rows->actions(makePR(3).key);
    // This changes only the forge's answer; the popup learns of it through the refresh.
    setOpen({makePR(3)});
    ASSERT_TRUE(refresh());
    // Compares pointers, so an equal but newly made state would fail. Holding the old one in a
    // shared_ptr keeps its address from being reused by a new object.
    EXPECT_EQ(rows->actions(makePR(3).key), kept);
    EXPECT_FALSE(rows->rowOf(makePR(1).key));
    EXPECT_EQ(findWidget<QLabel>(&popover, "count")->text(), "1");
}

TEST_F(TrayPopoverTests, ListHeightStaysWithinTheScreenAndAnEmptyPopupKeepsItsMinimum) {
    std::vector<PullRequest> open;
    // Thirty rows need far more height than the screen set below, which forces the list to scroll.
    for (int number = 1; number <= 30; ++number) open.push_back(makePR(number));
    ASSERT_TRUE(startModelWith(open));
    TrayPopover popover(model);
    popover.show();
    popover.setScreenHeight(600);
    EXPECT_TRUE(popover.listLayout().scrolls);
    // With a screen height of 600, 40 stay free and one pixel is slack, so the popup may be at
    // most 561 high.
    EXPECT_LE(popover.height(), 600 - 40 + 1);
    // The layout's height can have a fraction, while a widget takes whole pixels; the cast drops
    // the fraction.
    EXPECT_EQ(findWidget(&popover, "popoverList")->height(),
              static_cast<int>(popover.listLayout().listHeight));

    setOpen({});
    ASSERT_TRUE(refresh());
    EXPECT_TRUE(findWidget(&popover, "emptyState")->isVisible());
    // The expected title comes from emptyState() for a model that has sources and has refreshed,
    // so rewording it there does not break this test.
    EXPECT_EQ(findWidget<QLabel>(&popover, "emptyTitle")->text().toStdString(),
              emptyState({.hasSources = true, .hasRefreshed = true}).title);
    EXPECT_GE(popover.height(), 240 - 1);
    test::saveScreenshot(&popover);
}

// A user's larger desktop font and a long repository name: rows still fit the popup's 500 points, with
// their buttons in view.
TEST_F(TrayPopoverTests, LongReferencesFitWithALargerFontInBothPalettes) {
    PullRequest longName = makePR(4);
    // Only the key, title and draft flag are replaced. The date still belongs to number 4, which
    // makes this the oldest of the three; the checks below find rows by key, not by position.
    longName.key = PRKey(Forge::github, "github.com",
                         "acme/an-exceptionally-long-repository-name-that-no-popup-can-show", 12345);
    longName.title =
        "Teach the build to cache generated protocol buffers so that incremental builds stop "
        "regenerating every message on each run";
    longName.isDraft = true;
    const std::vector<PullRequest> open = {makePR(1), longName, makePR(2)};
    ASSERT_TRUE(startModelWith(open));
    const QFont originalFont = QApplication::font();
    const QPalette originalPalette = QApplication::palette();
    QFont larger = originalFont;
    larger.setPointSizeF(originalFont.pointSizeF() * 1.5);
    // Set before a popup is built, so its rows are measured with the larger font from the start:
    // 10 points become 15.
    QApplication::setFont(larger);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? test::darkPalette() : test::lightPalette());
        TrayPopover popover(model);
        popover.show();
        // Lets pending layout and resize events run before geometry is read.
        QCoreApplication::processEvents();

        PRListView* rows = popover.list();
        EXPECT_FALSE(rows->horizontalScrollBar()->isVisible());
        const QRect viewport = rows->viewport()->rect();
        ASSERT_EQ(rows->listModel()->rowCount(), 3);
        for (const PullRequest& pr : open) {
            SCOPED_TRACE(pr.key.reference());
            const QRect row = rows->rowContentRect(pr.key);
            EXPECT_LE(row.right(), viewport.right());
            // The merge button's rectangle is relative to its row, so it is moved by the row's
            // corner to be comparable with the viewport: a button at x 400 in a row starting at 10
            // lies at 410.
            const QRect merge = rows->rowLayout(pr.key).merge.translated(row.topLeft());
            // A null rectangle has its right edge left of its origin and would pass the next check
            // without a button being there.
            ASSERT_FALSE(merge.isNull());
            EXPECT_LE(merge.right(), viewport.right());
        }
        // U+2026 is the ellipsis: the long reference gave way by being shortened, not by pushing
        // the buttons out.
        EXPECT_TRUE(rows->rowLayout(longName.key).reference.text.contains(QChar(0x2026)));
        test::saveScreenshot(&popover, dark ? "TrayPopover-dark" : "TrayPopover-light");
    }
    QApplication::setPalette(originalPalette);
    QApplication::setFont(originalFont);
}

// One faint line in the middle of each gap between two rows, across the list's width and nowhere else, in
// the separator colour of the palette the list has when it paints: a switch to dark after the rows were
// built recolours it.
TEST_F(TrayPopoverTests, ALineSetsOffEachTwoRowsInThePaletteOfTheMoment) {
    const QPalette originalPalette = QApplication::palette();
    QApplication::setPalette(test::lightPalette());
    ASSERT_TRUE(startModelWith({makePR(1), makePR(2), makePR(3)}));
    TrayPopover popover(model);
    popover.show();
    QCoreApplication::processEvents();
    PRListView* rows = popover.list();
    QWidget* list = rows->viewport();
    const QRect first = rows->rowCardRect(makePR(1).key);
    const int left = first.left();
    const int right = first.right();
    // The middle line of each gap.
    std::vector<int> lines;
    // QRect::bottom() is the last row of pixels inside the rectangle. If one card ends at 59 and
    // the next starts at 63, the gap is 60 to 62 and its middle is 61, which is both 63 - 2 and 59
    // + 2.
    for (const std::int64_t number : {2, 3}) lines.push_back(rows->rowCardRect(makePR(number).key).top() - 2);
    ASSERT_EQ(lines[0], first.bottom() + 2);

    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        if (dark) {
            // The popup and its rows already exist here, so only a colour looked up while painting
            // can turn out right. The events deliver the palette change before the picture is
            // taken.
            QApplication::setPalette(test::darkPalette());
            QCoreApplication::processEvents();
        }
        const QImage picture = list->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The top pixel of the cards' left edge lies above every expected line, so it serves as
        // the plain background.
        const QColor background = picture.pixelColor(left, 0);
        QImage blended(1, 1, QImage::Format_RGB32);
        blended.fill(background);
        // Painting over the background gives the colour as seen, even where the style's colour is
        // translucent. The temporary painter ends with this statement, so the image can be read
        // right after.
        QPainter(&blended).fillRect(0, 0, 1, 1,
                                    TextStyles::color(ForegroundStyle::quaternary, list->palette()));
        const QColor line = blended.pixelColor(0, 0);
        // Were the two colours equal, a missing line could not be told from a drawn one.
        ASSERT_NE(line, background);
        // The line must be lighter than a dark background and, being different from it, not
        // lighter than a light one.
        EXPECT_EQ(dark, line.lightness() > background.lightness());

        // Down the rows' edge: the lines and nothing else, none above the first row or after the last.
        std::vector<int> drawn;
        for (int y = 0; y < picture.height(); ++y) {
            if (picture.pixelColor(left, y) != background) drawn.push_back(y);
        }
        EXPECT_EQ(drawn, lines);
        for (const int y : lines) {
            for (const int x : {left, (left + right) / 2, right}) {
                const QColor pixel = picture.pixelColor(x, y);
                // Blending may round differently in the widget, so the channel differences may add
                // up to 3: (200, 200, 200) against (201, 199, 201) still passes.
                EXPECT_LE(std::abs(pixel.red() - line.red()) + std::abs(pixel.green() - line.green()) +
                              std::abs(pixel.blue() - line.blue()),
                          3)
                    << "at " << x << "," << y;
            }
            // One pixel beyond either end must be background, which pins the line to the card's
            // exact width.
            EXPECT_EQ(picture.pixelColor(left - 1, y), background);
            EXPECT_EQ(picture.pixelColor(right + 1, y), background);
        }
    }
    QApplication::setPalette(originalPalette);
}

TEST_F(TrayPopoverTests, FilterTakesTheFocusAndArrowsWalkTheRows) {
    ASSERT_TRUE(startModelWith({makePR(1), makePR(2)}));
    TrayPopover popover(model);
    popover.show();
    popover.activateWindow();
    auto* filter = findWidget<QLineEdit>(&popover, "filterField");
    // Focus follows window activation through the event loop, so it has to be awaited before keys
    // are sent.
    ASSERT_TRUE(test::processEventsUntil([&] { return filter->hasFocus(); }));

    auto press = [](QWidget* target, Qt::Key key) {
        // sendEvent() delivers at once and does not take ownership, so the event can live on the
        // stack and the result can be checked right after the call.
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    };
    PRListView* rows = popover.list();
    press(filter, Qt::Key_Down);
    EXPECT_TRUE(rows->hasFocus());
    EXPECT_EQ(rows->currentKey(), makePR(1).key);
    press(rows, Qt::Key_Down);
    EXPECT_EQ(rows->currentKey(), makePR(2).key);
    press(rows, Qt::Key_Up);
    // The first Up goes from the second row to the first; this one finds no row above and hands
    // the focus back to the filter.
    press(rows, Qt::Key_Up);
    EXPECT_TRUE(filter->hasFocus());

    // Each row reads as its reference and title.
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(rows)->child(1);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("acme/rocket#2, Change number 2"));
}

TEST_F(TrayPopoverTests, SymbolsContrastWithThePopupInBothPalettes) {
    ASSERT_TRUE(startModelWith({}));
    const QPalette original = QApplication::palette();
    for (const QPalette& palette : {test::lightPalette(), test::darkPalette()}) {
        // Set before the popup is built, so each round checks a popup made under its own palette.
        QApplication::setPalette(palette);
        TrayPopover popover(model);
        popover.show();
        const QColor window = palette.color(QPalette::Window);
        for (const char* name : {"refreshButton", "openSettings"}) {
            SCOPED_TRACE(name);
            const QIcon icon = findWidget<QToolButton>(&popover, name)->icon();
            const QColor shown = test::symbolColorOn(icon.pixmap(QSize(16, 16)), window);
            // An invalid QColor reads as black and could pass for good contrast on a light window.
            ASSERT_TRUE(shown.isValid());
            EXPECT_GE(test::contrastRatio(shown, window), 3.0);
        }
        const auto* glass = findWidget<SymbolView>(&popover, "filterSymbol");
        ASSERT_NE(glass, nullptr);
        // A SymbolView offers no icon to read, so its symbol is drawn again here in the view's own
        // colour and measured like the buttons.
        EXPECT_GE(
            test::contrastRatio(
                test::symbolColorOn(Icons::pixmap(glass->symbol(), QSize(16, 16), glass->color()), window),
                window),
            3.0);
    }
    QApplication::setPalette(original);
}

// A popup that has never shown holds no rows, only their count; its rows come from the store's list of the
// moment it first shows (or is sized for showing) and from then on follow every change, shown or not.
TEST_F(TrayPopoverTests, RowsAreBuiltWhenThePopupFirstShowsAndFollowEveryChangeAfterwards) {
    ASSERT_TRUE(startModelWith({makePR(1), makePR(2), makePR(3)}));
    TrayPopover popover(model);
    EXPECT_EQ(findWidget<QLabel>(&popover, "count")->text(), "3");
    PRListView* rows = popover.list();
    EXPECT_EQ(rows->listModel()->rowCount(), 0);

    // Number 3 is now the latest updated, so it leads.
    PullRequest three = makePR(3);
    // Makes it newer than number 1, which is 15 minutes old, where makePR(3) alone would be 45.
    three.updatedAt = Date::now();
    setOpen({three, makePR(1)});
    ASSERT_TRUE(refresh());
    EXPECT_EQ(findWidget<QLabel>(&popover, "count")->text(), "2");
    // The label already follows the store, while the list stays empty until the popup shows.
    EXPECT_EQ(rows->listModel()->rowCount(), 0);
    popover.show();
    ASSERT_TRUE(rows->rowOf(makePR(3).key));
    ASSERT_TRUE(rows->rowOf(makePR(1).key));
    EXPECT_FALSE(rows->rowOf(makePR(2).key));
    // Positions are compared on top of presence, since rows built from the earlier list would have
    // number 3 below number 1.
    EXPECT_LT(rows->rowRect(makePR(3).key).top(), rows->rowRect(makePR(1).key).top());
    EXPECT_FALSE(findWidget(&popover, "emptyState")->isVisible());

    popover.hide();
    PullRequest renamed = makePR(1);
    renamed.title = "Renamed while hidden";
    // The key is the same and only the title differs, so this covers updating a row as well as
    // adding and removing one while hidden.
    setOpen({renamed, makePR(2)});
    ASSERT_TRUE(refresh());
    ASSERT_TRUE(rows->rowOf(makePR(2).key));
    EXPECT_FALSE(rows->rowOf(makePR(3).key));
    EXPECT_EQ(rows->rowLayout(renamed.key).titleLines.front().text, "Renamed while hidden");

    // A second popup that is never shown: buildRows() alone must fill its list, and the size hint
    // must grow with the rows.
    TrayPopover sized(model);
    const int emptyHeight = sized.sizeHint().height();
    sized.buildRows();
    EXPECT_TRUE(sized.list()->rowOf(makePR(2).key));
    EXPECT_GT(sized.sizeHint().height(), emptyHeight);
}

// The header shows no count before anything was loaded: "0" would read as nothing open.
TEST_F(TrayPopoverTests, NoCountWhileTheFirstLoadRuns) {
    setOpen({makePR(1)});
    // Held before the launch, so the first load cannot finish before the popup is checked.
    forge->hold(Operation::openPullRequests);
    launchModel();
    // Waits until the load has reached the forge, so the popup is built while the request is under
    // way.
    ASSERT_TRUE(test::processEventsUntil([&] { return forge->callCount(Operation::openPullRequests) > 0; }));
    TrayPopover popover(model);
    popover.show();
    EXPECT_EQ(findWidget<QLabel>(&popover, "count")->text(), "");
    EXPECT_EQ(findWidget<QLabel>(&popover, "emptyTitle")->text(), "Loading pull requests…");
    EXPECT_EQ(findWidget<QLabel>(&popover, "lastUpdated")->text(), "Not updated yet");

    forge->release(Operation::openPullRequests);
    auto* count = findWidget<QLabel>(&popover, "count");
    ASSERT_TRUE(test::processEventsUntil([&] { return count->text() == "1"; }));
    EXPECT_FALSE(findWidget(&popover, "emptyState")->isVisible());
}

// A refresh that failed is no all-clear, in the popup and in the main window's list alike: the banner says
// why, the list says it could not be loaded, the header has no count and the footer no "Updated". Once the
// forge answers again, an empty list is good news.
TEST_F(TrayPopoverTests, AFailedRefreshIsNotAnAllClear) {
    // Set before the model starts, so no successful load comes first and there is no earlier list
    // to fall back on.
    forge->setFailure(Operation::openPullRequests,
                      std::make_exception_ptr(ForgeError::notAuthenticated(Forge::github, "github.com")));
    ASSERT_TRUE(startModel());
    TrayPopover popover(model);
    SidebarListWidget sidebar(model);
    popover.show();
    sidebar.show();
    QCoreApplication::processEvents();

    // The element type is spelled out because the two pointers differ in type and a plain braced
    // list could not deduce a common one.
    for (QWidget* list : std::initializer_list<QWidget*>{&popover, &sidebar}) {
        EXPECT_EQ(findWidget<QLabel>(list, "emptyTitle")->text(), "Couldn't load pull requests");
        EXPECT_EQ(findWidget<SymbolView>(list, "emptySymbol")->symbol(), "exclamationmark.triangle");
    }
    EXPECT_EQ(findWidget<QLabel>(&popover, "count")->text(), "");
    EXPECT_EQ(findWidget<QLabel>(&popover, "lastUpdated")->text(), "Update failed");
    EXPECT_TRUE(popover.findChild<StatusBanners*>()->isVisible());
    EXPECT_NE(popover.findChild<ErrorBanner*>(), nullptr);
    test::saveScreenshot(&popover);

    // The same popup and sidebar stay in use, so they have to leave the failed state by themselves
    // after the refresh.
    forge->clearFailure(Operation::openPullRequests);
    ASSERT_TRUE(refresh());
    for (QWidget* list : std::initializer_list<QWidget*>{&popover, &sidebar}) {
        EXPECT_EQ(findWidget<QLabel>(list, "emptyTitle")->text(), "No open pull requests");
    }
    // "0" is right only now: after a successful load it says that nothing is open, while the
    // failed one left the label blank.
    EXPECT_EQ(findWidget<QLabel>(&popover, "count")->text(), "0");
    EXPECT_TRUE(findWidget<QLabel>(&popover, "lastUpdated")->text().startsWith("Updated "));
    EXPECT_FALSE(popover.findChild<StatusBanners*>()->isVisible());
}

}  // namespace
}  // namespace tarnwell::ui
