// How a row lays out its texts and parts at every width the lists give it, and the colours it draws them in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QRegularExpression>

#include "Tarnwell/UI/Common/Contrast.h"
#include "Tarnwell/UI/Lists/PRListView.h"
#include "Tarnwell/UI/Lists/PRRowLayout.h"
#include "Tarnwell/UI/Lists/RowColors.h"
#include "Tarnwell/UI/Shell/MainWindow.h"
#include "tests/Tarnwell/UI/support/ListRows.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

// One UTF-16 unit, so chop(1) in the title check takes the whole ellipsis off.
const QChar ellipsis(0x2026);

// A passing pull request by alice whose key and URL share one number, so rows with different
// numbers have different keys. Both dates are set to the same moment; a test that needs another
// state, flag or date changes the returned copy.
PullRequest makePR(std::int64_t number, QString title = QStringLiteral("Teach the engine to idle")) {
    PullRequest pr;
    pr.key = PRKey(Forge::github, "github.com", "acme/rocket", number);
    pr.title = title.toStdString();
    pr.url = *URL::parse("https://github.com/acme/rocket/pull/" + std::to_string(number));
    pr.author = "alice";
    pr.ci = CIStatus::passing;
    // Counted back from the clock, 30 * 60 = 1800 seconds, so the row's age is about half an hour
    // on every run.
    pr.updatedAt = Date::fromUnixSeconds(Date::now().unixSeconds() - 30 * 60);
    pr.createdAt = pr.updatedAt;
    return pr;
}

// Derives the presentation and both buttons from the same pull request, configuration and row
// flags, so the layout never gets a presentation that disagrees with its buttons. The default row
// is the user's own, neither hidden nor watched by these inputs.
PRRowLayoutInputs inputsFor(const PullRequest& pr, const RowConfiguration& configuration,
                            RowInputs row = {}) {
    PRRowLayoutInputs inputs;
    inputs.pr = pr;
    inputs.configuration = configuration;
    inputs.presentation = rowPresentation(pr, configuration, row, Date::now());
    inputs.merge = mergeButton(pr, false);
    inputs.hide = hideOrRemoveButton(row.isAuthoredByOthers, row.isHidden);
    return inputs;
}

// Breaking a title into lines may drop or replace the whitespace at the break, so titles are
// compared by their other characters alone.
QString withoutSpaces(QString text) {
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

// The title shows whole, or its last shown line ends in "…" after a beginning of the title; no line is wider
// than the room the row gives it, and the lines follow one another without a gap.
void expectWholeOrEllipsis(const PRRowLayout& l, const QString& title, const QFont& font, int room) {
    // These two return from this helper only; the calling loop goes on with its next title or
    // width. The first also keeps an empty layout from passing as an unelided empty title.
    ASSERT_FALSE(l.titleLines.empty());
    ASSERT_LE(l.titleLines.size(), 2u);
    const QFontMetrics metrics(font);
    QString shown;
    for (std::size_t i = 0; i < l.titleLines.size(); ++i) {
        const PRRowLayout::TextLine& line = l.titleLines[i];
        EXPECT_LE(metrics.horizontalAdvance(line.text), room) << line.text.toStdString();
        EXPECT_EQ(line.rect.top(), l.title.top() + static_cast<int>(i) * metrics.lineSpacing());
        shown += line.text;
    }
    // Without the elided flag no character may be missing, so the joined lines must equal the
    // title apart from whitespace.
    if (!l.titleElided) {
        EXPECT_EQ(withoutSpaces(shown), withoutSpaces(title)) << "the title is cut without an ellipsis";
        return;
    }
    // With the flag set, the ellipsis must be the very last character. Once it is off, the rest
    // must be a prefix of the title: "Teach the en…" passes for "Teach the engine to idle", while
    // a title cut in its middle does not.
    EXPECT_TRUE(shown.endsWith(ellipsis)) << shown.toStdString();
    shown.chop(1);
    EXPECT_TRUE(withoutSpaces(title).startsWith(withoutSpaces(shown))) << shown.toStdString();
}

// Each entry stresses line breaking in its own way: one short word, a title of ordinary length,
// many words, one long word without a break, accented letters with wide dashes, script without
// spaces, and control whitespace. The table is built once and returned by reference; the popup
// test also uses the index to number its rows.
const std::vector<QString>& titles() {
    static const std::vector<QString> table = {
        QStringLiteral("Fix"),
        QStringLiteral("Teach the engine to idle"),
        QStringLiteral(
            "Rework the refresh pipeline so that a slow source no longer holds back the others while "
            "they wait for their turn at the forge"),
        QStringLiteral(
            "Supercalifragilisticexpialidocious_identifier_without_any_break_at_all_in_it_whatsoever"),
        QString::fromUtf8(
            "Réparer l’affichage des révisions — avec des accents, des tirets longs et des mots"),
        QString::fromUtf8("修复长标题在窄侧边栏中被截断而没有省略号的问题并且在标题下面留下一条空白的带子"),
        QStringLiteral(
            "Line\nbreaks\tand tabs in a forge title read as one paragraph of words, as many as fit"),
    };
    return table;
}

class PRRowLayoutTests : public test::UITest {};

TEST_F(PRRowLayoutTests, ATitleShowsWholeOrEndsInAnEllipsisAtEverySidebarWidth) {
    const PRRowFonts fonts(QApplication::font());
    const RowConfiguration configuration = RowConfiguration::sidebar(PRSortOrder::updated);
    // The list's margins come off the sidebar's width.
    // Up to the sidebar's share of a wide window.
    for (int width = MainWindow::sidebarMinimumWidth - 16; width <= 720; ++width) {
        for (const QString& title : titles()) {
            const PRRowLayout l =
                layOutRow(inputsFor(makePR(1, title), configuration), fonts, width, Qt::LeftToRight);
            SCOPED_TRACE(::testing::Message() << "width " << width << ": " << title.toStdString());
            // The room ends 8 pixels before the hide button. With the title at 30 and the button
            // at 230 that leaves 230 - 8 - 30 = 192 pixels. In the popup the merge button is the
            // limit instead.
            expectWholeOrEllipsis(l, title, fonts.titleOpen, l.hide.left() - 8 - l.title.left());
        }
    }
}

// Goes through a real list view rather than calling the layout directly, so the fonts the delegate
// derives from the view's font and the row heights the view assigns are covered too.
TEST_F(PRRowLayoutTests, ATitleShowsWholeOrEndsInAnEllipsisInThePopupAtOneAndAHalfTimesTheFont) {
    for (const double scale : {1.0, 1.5}) {
        QFont base = QApplication::font();
        // Scales the point size, so the base font must be one sized in points; Qt reports -1 here
        // for a font sized in pixels.
        base.setPointSizeF(base.pointSizeF() * scale);
        PRListView view;
        view.setFont(base);
        // The gap of 3 set here comes back in the expected row height below; the two must change
        // together.
        view.rowDelegate()->setListStyle({.sideMargin = 4, .rowGap = 3, .dividers = true});
        std::vector<PRListEntry> entries;
        // Numbers start at 1 and differ per title, which gives every row its own key for the
        // lookups below.
        for (std::size_t i = 0; i < titles().size(); ++i)
            entries.push_back({makePR(static_cast<std::int64_t>(i + 1), titles()[i]),
                               RowConfiguration::popover(), std::nullopt});
        view.listModel()->setEntries(entries);
        view.resize(498, 400);
        view.show();
        for (std::size_t i = 0; i < titles().size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "scale " << scale << ": " << titles()[i].toStdString());
            const PRKey key = entries[i].pr.key;
            const PRRowLayout& l = view.rowLayout(key);
            expectWholeOrEllipsis(l, titles()[i], view.rowDelegate()->fonts().titleOpen,
                                  l.merge.left() - 8 - l.title.left());
            // The row is as tall as what it shows: the delegate's height is the laid-out one.
            EXPECT_EQ(view.rowRect(key).height(), l.height + (i > 0 ? 3 : 0));
        }
    }
}

// A list sizes its rows without laying them out; the height must be the one the row is drawn at, in every
// configuration, for every title and width, also when the title's measured width is reused at a new width.
TEST_F(PRRowLayoutTests, TheSizedHeightIsTheLaidOutHeight) {
    const PRRowFonts fonts(QApplication::font());
    // Merged, plain and busy pull requests differ in the parts that come with the title, and so
    // possibly in height.
    PullRequest merged = makePR(2);
    merged.state = PRState::merged;
    merged.closedAt = merged.updatedAt;
    PullRequest busy = makePR(3);
    busy.hasConflicts = true;
    busy.unresolvedThreads = 4;
    busy.approvals = 2;
    std::vector<QString> allTitles = titles();
    // Two extremes beyond the shared table: no title text at all, and a title whose measured width
    // is mostly blanks that show nothing.
    allTitles.push_back(QString());
    allTitles.push_back(
        QStringLiteral("Trailing spaces past the edge                                        "));
    const std::vector<std::pair<RowConfiguration, RowInputs>> cases = {
        {RowConfiguration::sidebar(PRSortOrder::updated), {}},
        {RowConfiguration::sidebar(PRSortOrder::created), {.isAuthoredByOthers = true}},
        {RowConfiguration::popover(), {.isHidden = true}},
        {RowConfiguration::popover(), {.isWatched = true, .waiting = 3}},
        {RowConfiguration::sidebarRecent(), {}},
    };
    for (const auto& [configuration, row] : cases) {
        for (const PullRequest& base : {makePR(1), merged, busy}) {
            for (const QString& title : allTitles) {
                // A copy per title, so the base stays unchanged for the next one.
                PullRequest pr = base;
                pr.title = title.toStdString();
                const PRRowLayoutInputs inputs = inputsFor(pr, configuration, row);
                // Belongs to one title: it outlives the width loop so that later widths reuse what
                // the first call measured, and starts again at -1 for the next title, whose width
                // is another.
                int titleAdvance = -1;
                // The second 260 comes after 900 on purpose: a height must depend on the width
                // asked for, not on the widths asked before.
                for (const int width : {120, 180, 260, 340, 520, 900, 260}) {
                    SCOPED_TRACE(::testing::Message() << "width " << width << ": " << title.toStdString());
                    const int laidOut = layOutRow(inputs, fonts, width, Qt::LeftToRight).height;
                    // Both overloads are held to the laid-out height: the one that takes the whole
                    // inputs, and the one that takes the parts and the remembered title width.
                    EXPECT_EQ(rowHeight(inputs, fonts, width), laidOut);
                    EXPECT_EQ(rowHeight(pr.title, configuration, inputs.presentation, inputs.merge,
                                        inputs.hide, fonts, width, &titleAdvance),
                              laidOut);
                }
            }
        }
    }
}

// Compares distances within each row, never absolute positions, so rows of different heights can
// be held to one rhythm. The row with status icons is the reference for the other three.
TEST_F(PRRowLayoutTests, RowsWithAndWithoutStatusIconsSpaceTheirLinesAlike) {
    const PRRowFonts fonts(QApplication::font());
    PullRequest withIcons = makePR(1);
    withIcons.unresolvedThreads = 2;
    withIcons.isDraft = true;
    const PullRequest plain = makePR(2);
    PullRequest merged = makePR(3);
    merged.state = PRState::merged;
    merged.closedAt = Date::now();
    const RowConfiguration configuration = RowConfiguration::sidebar(PRSortOrder::updated);
    const PRRowLayout icons = layOutRow(inputsFor(withIcons, configuration), fonts, 400, Qt::LeftToRight);
    const PRRowLayout author =
        layOutRow(inputsFor(plain, configuration, {.isAuthoredByOthers = true}), fonts, 400, Qt::LeftToRight);
    const PRRowLayout badge =
        layOutRow(inputsFor(merged, RowConfiguration::sidebarRecent()), fonts, 400, Qt::LeftToRight);
    const PRRowLayout none = layOutRow(inputsFor(plain, configuration), fonts, 400, Qt::LeftToRight);
    // All four rows have a reference and a title, so the distance between them is checked for
    // each, the row without author, badge or icons included.
    for (const PRRowLayout* l : {&author, &badge, &none}) {
        EXPECT_EQ(l->title.top() - l->reference.rect.top(), icons.title.top() - icons.reference.rect.top());
        EXPECT_EQ(l->titleLines.front().rect.height(), icons.titleLines.front().rect.height());
    }
    // The plain row is left out here, as this part reads the first info item and nothing in that
    // row is sure to supply one. The assertion guards front() on an empty list.
    for (const PRRowLayout* l : {&author, &badge}) {
        ASSERT_FALSE(l->info.empty());
        EXPECT_EQ(l->info.front().rect.top() - l->title.bottom(),
                  icons.info.front().rect.top() - icons.title.bottom());
        EXPECT_EQ(l->info.front().rect.height(), icons.info.front().rect.height());
    }
}

// The two rows differ only in the repository's name, so at width 300 one reference is cut and the
// other is not.
TEST_F(PRRowLayoutTests, ACutReferenceKeepsTheDateAtTheSameDistance) {
    const PRRowFonts fonts(QApplication::font());
    PullRequest longName = makePR(7);
    longName.key = PRKey(Forge::github, "github.com",
                         "acme/an-uncommonly-long-repository-name-that-cannot-fit-beside-the-date", 7);
    const RowConfiguration configuration = RowConfiguration::sidebar(PRSortOrder::updated);
    const PRRowLayout cut = layOutRow(inputsFor(longName, configuration), fonts, 300, Qt::LeftToRight);
    const PRRowLayout whole = layOutRow(inputsFor(makePR(7), configuration), fonts, 300, Qt::LeftToRight);
    EXPECT_TRUE(cut.reference.text.contains(ellipsis)) << cut.reference.text.toStdString();
    // The number must survive the cut, since it tells apart two pull requests of the same
    // repository.
    EXPECT_TRUE(cut.reference.text.endsWith("#7")) << "cut in the middle";
    // From the end of the reference's ink to the dot: the same whether the reference was cut or not.
    const QFontMetrics caption(fonts.caption);
    // Measures the text itself instead of trusting the rectangle's right edge, which may include
    // room the shortened text no longer fills. Left 10, text 200 wide and the dot at 214 give a
    // gap of 4.
    auto gap = [&](const PRRowLayout& l) {
        return l.dot.left() - (l.reference.rect.left() + caption.horizontalAdvance(l.reference.text));
    };
    EXPECT_EQ(gap(cut), gap(whole));
    EXPECT_EQ(cut.date.rect.left() - cut.dot.right(), whole.date.rect.left() - whole.dot.right());
    // The date must also end before the hide button, or the equal gaps could be had by pushing the
    // date under it.
    EXPECT_LE(cut.date.rect.right(), cut.hide.left());
}

TEST_F(PRRowLayoutTests, RightToLeftMirrorsEveryPart) {
    const PRRowFonts fonts(QApplication::font());
    const PRRowLayoutInputs inputs = inputsFor(makePR(1), RowConfiguration::popover());
    const PRRowLayout ltr = layOutRow(inputs, fonts, 480, Qt::LeftToRight);
    const PRRowLayout rtl = layOutRow(inputs, fonts, 480, Qt::RightToLeft);
    for (const auto& [left, right] :
         {std::pair{ltr.stateIcon, rtl.stateIcon}, std::pair{ltr.merge, rtl.merge},
          std::pair{ltr.hide, rtl.hide}, std::pair{ltr.reference.rect, rtl.reference.rect},
          std::pair{ltr.date.rect, rtl.date.rect}}) {
        // A part at 10 with width 20 in a row of 480 must land at 480 - 10 - 20 = 450. The width
        // is used because QRect::right() is one less than left plus width, which would shift the
        // result by a pixel.
        EXPECT_EQ(right.left(), 480 - left.left() - left.width());
        EXPECT_EQ(right.top(), left.top());
    }
    // Guards the order itself: the state icon leads the row, so mirrored it has to stand to the
    // right of the merge button.
    EXPECT_GT(rtl.stateIcon.left(), rtl.merge.right());
}

// The merge pill's text on its fill and the keyboard's ring against the rows beside it, as drawn.
TEST_F(PRRowLayoutTests, TheMergePillAndTheFocusedRowStandOutInBothPalettes) {
    // The application's own palette is tested beside the two fixed ones.
    for (const auto& [name, palette] :
         {std::pair{"light", test::lightPalette()}, std::pair{"dark", test::darkPalette()},
          std::pair{"default", QApplication::palette()}}) {
        SCOPED_TRACE(name);
        const QColor background = palette.color(QPalette::Window);
        // First the colours as computed: text on its fill must reach a ratio of 4.5, the ring 3.
        // The ring is blended onto the window colour before it is measured, since a translucent
        // colour has no contrast of its own.
        EXPECT_GE(Contrast::ratio(RowColors::mergeText(true, palette), RowColors::mergeFill(true, palette)),
                  4.5);
        EXPECT_GE(Contrast::ratio(Contrast::composite(RowColors::focusRing(palette), background), background),
                  3.0);

        PRListView view;
        view.setPalette(palette);
        view.rowDelegate()->setListStyle({.sideMargin = 4, .rowGap = 3, .dividers = true});
        // Three rows put the focused one in the middle, with an unfocused row above it to compare
        // against.
        view.listModel()->setEntries({{makePR(1), RowConfiguration::popover(), std::nullopt},
                                      {makePR(2), RowConfiguration::popover(), std::nullopt},
                                      {makePR(3), RowConfiguration::popover(), std::nullopt}});
        view.resize(498, 400);
        view.show();
        view.activateWindow();
        view.setFocus(Qt::TabFocusReason);
        // Activation and focus arrive through the event loop. A grab taken earlier could show the
        // row without its ring, so the test stops here if focus never comes.
        ASSERT_TRUE(test::processEventsUntil([&] { return view.hasFocus(); }));
        view.setCurrentKey(makePR(2).key);
        const QImage image = view.viewport()->grab().toImage();
        test::saveScreenshot(&view, std::string("PRRowLayoutTests.Focus.") + name);

        // The pill: its fill, and the strongest ink of its text on it.
        const QRect content = view.rowContentRect(makePR(1).key);
        // The layout's rectangles are relative to the row's content, the image's to the viewport,
        // hence the shift. Pixels are then read at widget coordinates, which fit the image at a
        // device pixel ratio of 1.
        const QRect pill = view.rowLayout(makePR(1).key).merge.translated(content.topLeft());
        // Close to the pill's upper left corner but inside its edge, and left of where the scan
        // for the text begins.
        const QColor fill = image.pixelColor(pill.left() + 3, pill.top() + 2);
        // Starts from 1, the lowest ratio there is, and keeps the highest found. Smoothed glyph
        // edges mix text and fill, so only the strongest pixel comes near the real text colour.
        double text = 1;
        for (int x = pill.left() + 8; x < pill.right() - 8; ++x)
            for (int y = pill.top() + 3; y < pill.bottom() - 2; ++y)
                text = std::max(text, Contrast::ratio(image.pixelColor(x, y), fill));
        EXPECT_GE(text, 4.5);

        // The ring at the focused row's edge against the row above, at the same height from their tops.
        const QRect focused = view.rowCardRect(makePR(2).key);
        // One pixel in from the left edge, at half the row's height. The neighbour is read equally
        // far below its own top: with the focused row at 100 and its centre at 130, that is 30
        // below the top of the row above.
        const QColor ring = image.pixelColor(focused.left() + 1, focused.center().y());
        const QRect above = view.rowCardRect(makePR(1).key);
        const QColor neighbour =
            image.pixelColor(above.left() + 1, above.top() + (focused.center().y() - focused.top()));
        EXPECT_GE(Contrast::ratio(ring, neighbour), 3.0)
            << ring.name().toStdString() << " on " << neighbour.name().toStdString();
    }
}

}  // namespace
}  // namespace tarnwell::ui
