/*
 * Renders Markdown to blocks, hands them to a NotesView and checks the resulting text document:
 * its structure, its links, its spacing, its measured heights and what it puts on the clipboard.
 * Link clicks are sent as real mouse events and end in a LinkOpener whose callbacks only record,
 * so the tests can see what was opened and what was asked about.
 */
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <algorithm>
#include <cmath>
#include <vector>

#include "Tarnwell/UI/Common/LinkOpener.h"
#include "Tarnwell/UI/Common/NotesView.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "TarnwellCore/Notes/NotesRenderer.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

class NotesViewTests : public test::UITest {
  protected:
    NotesViewTests()
        : opener_(
              [this](const QUrl& url) {
                  opened.push_back(url);
                  return true;
              },
              [this](const QUrl& url, QWidget*) {
                  asked.push_back(url);
                  return consent;
              }),
          view(nullptr, &opener_) {
        // Gives the text a known width to wrap at; the height is a placeholder that tests replace
        // when they need the whole text in view.
        view.resize(420, 10);
    }

    // Clicks the middle of the first character of the link whose text is `label`.
    void clickLink(const QString& label) {
        // The first occurrence is taken, so a label must not appear earlier in the notes as
        // ordinary text.
        const int position = view.document()->toPlainText().indexOf(label);
        ASSERT_GE(position, 0) << label.toStdString();
        QTextCursor cursor(view.document());
        // One past the start puts the cursor between the first and second characters, so the click
        // falls inside the link and not on its outer edge.
        cursor.setPosition(position + 1);
        const QPoint point = view.cursorRect(cursor).center();
        // Both events go to the viewport, because cursorRect gives its point in viewport
        // coordinates. A link is followed on release, and the release must be at the same point or
        // it would count as a drag.
        QMouseEvent press(QEvent::MouseButtonPress, point, view.viewport()->mapToGlobal(point),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, point, view.viewport()->mapToGlobal(point),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &press);
        QApplication::sendEvent(view.viewport(), &release);
    }

    std::vector<QUrl> opened;
    std::vector<QUrl> asked;
    bool consent = false;

  private:
    // Must stay declared before view: members are built in this order and destroyed in reverse, so
    // the opener exists for as long as the view holds its address.
    LinkOpener opener_;

  protected:
    NotesView view;
};

TEST_F(NotesViewTests, ShowsTableCodeAndListsAsTextNeverAsMarkup) {
    view.setBlocks(
        NotesRenderer::render("## Result <b>bold?</b>\n\n"
                              "| Step | State |\n|---|---|\n| build | ok |\n\n"
                              "```sh\nmake test\n<script>x</script>\n```\n\n"
                              "- one\n  - two\n\n> quoted\n\n---\n\nafter"));
    view.show();
    const QString text = view.document()->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("<b>bold?</b>"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("<script>x</script>")));
    EXPECT_TRUE(text.contains(QStringLiteral("build")));
    EXPECT_TRUE(text.contains(QStringLiteral("after")));

    // The code block sits in a frame of its own, its lines kept apart by line separators.
    int tables = 0;
    // Looks only at the direct children of the root frame. The Markdown table is not among the
    // three counted.
    for (QTextFrame* frame : view.document()->rootFrame()->childFrames())
        if (qobject_cast<QTextTable*>(frame)) ++tables;
    EXPECT_EQ(tables, 3);  // code block, quote, rule
    const QTextBlock code = view.document()->find(QStringLiteral("make test")).block();
    ASSERT_TRUE(code.isValid());
    // The line separator U+2028 breaks the line without ending the block, so the whole code block
    // is a single QTextBlock.
    EXPECT_EQ(code.text(),
              QStringLiteral("make test") + QChar(0x2028) + QStringLiteral("<script>x</script>"));
    EXPECT_EQ(code.begin().fragment().charFormat().font().family(),
              TextStyles::monospaced(TextStyle::callout).family());

    // A nested list item is indented by its depth and its text starts at the tab stop.
    const QTextBlock two = view.document()->find(QStringLiteral("two")).block();
    EXPECT_EQ(two.blockFormat().leftMargin(), 38);
    // A hanging indent: the first line starts at 38 + (16 - 38) = 16, where the marker goes, and
    // wrapped lines start at 38, level with the item's text.
    EXPECT_EQ(two.blockFormat().textIndent(), 16 - 38);

    const int height = view.heightForWidth(420);
    EXPECT_GT(height, 100);
    EXPECT_GT(view.heightForWidth(120), height);  // narrower wraps onto more lines
    view.resize(420, height);
    test::saveScreenshot(&view);
}

TEST_F(NotesViewTests, LinksOpenThroughTheOpenerAndFileLinksAsk) {
    view.setBlocks(
        NotesRenderer::render("See [the pull](https://example.com/pr/1) and [report](file:///tmp/r.txt) "
                              "or [run](javascript:alert(1))."));
    view.show();
    // The click is aimed by the position of laid out text, so the view has to be showing first.
    ASSERT_TRUE(test::processEventsUntil([&] { return view.isVisible(); }));

    clickLink(QStringLiteral("the pull"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("https://example.com/pr/1"));
    EXPECT_TRUE(asked.empty());

    clickLink(QStringLiteral("report"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], QUrl("file:///tmp/r.txt"));
    EXPECT_EQ(opened.size(), 1u);  // declined

    consent = true;
    clickLink(QStringLiteral("report"));
    EXPECT_EQ(opened.size(), 2u);

    // A link the renderer dropped is plain text.
    const QTextBlock block = view.document()->firstBlock();
    // Stays false unless a single fragment both contains the word and is an anchor.
    bool runIsLink = false;
    for (auto it = block.begin(); !it.atEnd(); ++it)
        runIsLink = runIsLink || (it.fragment().text().contains(QStringLiteral("run")) &&
                                  it.fragment().charFormat().isAnchor());
    EXPECT_FALSE(runIsLink);
}

// A paragraph followed by a code block: 8 points lie between the paragraph's last line and the top of the
// block's background (they were lost, the background touching the text).
TEST_F(NotesViewTests, CodeBlockKeepsItsGapFromTheParagraphBefore) {
    view.setBlocks(NotesRenderer::render("Before\n\n```\ncode\n```"));
    // The view is made exactly as tall as its text, so the grab below holds the whole code block
    // without scrolling.
    view.resize(400, view.heightForWidth(400));
    view.show();
    QCoreApplication::processEvents();
    const QImage picture = view.grab().toImage();
    QAbstractTextDocumentLayout* layout = view.document()->documentLayout();
    // Rounded up to a whole row, so the search below starts beneath the paragraph.
    const int paragraphBottom =
        static_cast<int>(std::ceil(layout->blockBoundingRect(view.document()->firstBlock()).bottom()));
    // Far right, where no text is: the first row in the background's colour.
    const int x = picture.width() - 4;
    // Two rows above the paragraph's end, in the same column, gives the plain background to
    // compare with. The text is too short to reach that far right.
    const QColor above = picture.pixelColor(x, std::max(0, paragraphBottom - 2));
    int backgroundTop = -1;
    for (int y = paragraphBottom; y < picture.height() && backgroundTop < 0; ++y)
        if (picture.pixelColor(x, y) != above) backgroundTop = y;
    // Still -1 if no row differed, which means that no code background was painted.
    ASSERT_GE(backgroundTop, 0);
    // The range allows for rounding around the 8 points. A paragraph ending at 17.4 counts as 18,
    // and a background starting at 25.4 may first show in row 25, which measures as 7.
    EXPECT_GE(backgroundTop - paragraphBottom, 7);
    EXPECT_LE(backgroundTop - paragraphBottom, 10);
}

TEST_F(NotesViewTests, EmptyBlocksStillTakeALine) {
    view.setBlocks(
        {NotesBlock{NotesBlock::Paragraph{}}, NotesBlock{NotesBlock::CodeBlock{std::nullopt, ""}}});
    // An empty paragraph is given a single space as its text.
    EXPECT_EQ(view.document()->firstBlock().text(), QStringLiteral(" "));
    EXPECT_GT(view.heightForWidth(300), 20);
}

TEST_F(NotesViewTests, MeasuredHeightsLastUntilTheNotesChange) {
    const auto notes = NotesRenderer::render("one\n\ntwo");
    view.setBlocks(notes);
    const int atDefault = view.heightForWidth(400);
    // Widths of zero or less give the same height as 400 and are not stored as widths of their
    // own: the count below is 2, for 400 and 200.
    EXPECT_EQ(view.heightForWidth(0), atDefault);
    EXPECT_EQ(view.heightForWidth(-5), atDefault);
    view.heightForWidth(200);
    EXPECT_EQ(view.measuredWidthCount(), 2u);

    // Setting equal blocks again keeps the measurements; only different content drops them.
    view.setBlocks(notes);
    EXPECT_EQ(view.measuredWidthCount(), 2u);
    view.setBlocks(NotesRenderer::render("three"));
    EXPECT_EQ(view.measuredWidthCount(), 0u);
}

TEST_F(NotesViewTests, CopiesPlainTextWithLineFeeds) {
    // Two spaces at the end of a line are a hard break in Markdown. The break must be copied as a
    // line feed and not as U+2028, which many programs do not treat as a new line.
    view.setBlocks(NotesRenderer::render("- first  \n  second\n- **third**"));
    view.selectAll();
    view.copy();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_FALSE(data->hasHtml());
    EXPECT_FALSE(data->text().contains(QChar(0x2028)));
    EXPECT_TRUE(data->text().contains(QStringLiteral("first\nsecond"))) << data->text().toStdString();
    EXPECT_TRUE(data->text().contains(QStringLiteral("third")));
}

}  // namespace
}  // namespace tarnwell::ui
