/*
 * Turns a list of note blocks into one rich text document, hides the scroll bars and reports the
 * height the text needs. New blocks and style changes both lead to a rebuild, which writes fonts
 * and colours into the text itself: paragraphs, headings and list items as text blocks; code,
 * quotes and rules as one-cell tables. The parent layout then asks for the height at a width,
 * which is measured on a clone and remembered until the next rebuild. Clicked links go through a
 * LinkOpener, and a copied selection leaves as plain text.
 */
#include "Tarnwell/UI/Common/NotesView.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QMimeData>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <cmath>

#include "Tarnwell/AppModel/Common/NotesSpacing.h"
#include "Tarnwell/UI/Common/LinkOpener.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "TarnwellCore/Notes/InlinePresentationIntent.h"

namespace tarnwell::ui {

namespace {

constexpr int kDefaultWidth = 400;
const QChar kLineSeparator(0x2028);

// Inserting a newline through a text cursor would start a new paragraph, with its own margins and
// indent. A line separator breaks the line inside the same paragraph; createMimeDataFromSelection
// turns it back into a newline.
QString withLineSeparators(std::string_view text) {
    QString result = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    result.replace(QChar('\n'), kLineSeparator);
    return result;
}

// Level 1 and level 2 have styles of their own; every other value, 3 and deeper or out of range,
// shares the smallest one.
QFont headingFont(int level) {
    const TextStyle style = level == 1   ? TextStyle::title3
                            : level == 2 ? TextStyle::headline
                                         : TextStyle::subheadline;
    QFont font = TextStyles::font(style);
    font.setBold(true);
    return font;
}

struct Colors {
    QColor label;
    QColor secondary;
    QColor tertiary;
    QColor fill;
    QColor separator;
    QColor link;
};

Colors colorsFor(const QPalette& palette) {
    Colors colors;
    colors.label = TextStyles::color(ForegroundStyle::primary, palette);
    colors.secondary = TextStyles::color(ForegroundStyle::secondary, palette);
    colors.tertiary = TextStyles::color(ForegroundStyle::tertiary, palette);
    colors.fill = TextStyles::color(ForegroundStyle::quaternary, palette);
    // The fill starts from the same colour as the separator, but its alpha is replaced, not
    // multiplied, so the code background stays faint whatever the palette's alpha was.
    colors.fill.setAlphaF(0.08f);
    colors.separator = TextStyles::color(ForegroundStyle::quaternary, palette);
    colors.link = Palette::link(palette);
    return colors;
}

// A block's styled runs; a single space when there are none, so an empty block still takes a line.
void insertInline(QTextCursor& cursor, const AttributedString& text, const QFont& font, const QColor& color,
                  const Colors& colors) {
    namespace Intent = InlinePresentationIntent;
    // Tracks text actually written, not runs seen: a block whose runs are all empty still gets its
    // space.
    bool inserted = false;
    for (const auto& run : text.runs()) {
        const auto& attributes = run.attributes;
        QFont runFont = font;
        // Code inside a heading keeps the heading's size but drops its bold. The emphasis checks
        // must follow, so that code marked as strong or emphasized gets its weight or slant back.
        if (attributes.hasInlineFlag(Intent::code)) {
            runFont = TextStyles::monospaced(TextStyle::body);
            runFont.setPointSizeF(font.pointSizeF());
            runFont.setBold(false);
            runFont.setItalic(false);
        }
        if (attributes.hasInlineFlag(Intent::emphasized)) runFont.setItalic(true);
        if (attributes.hasInlineFlag(Intent::stronglyEmphasized)) runFont.setBold(true);
        QTextCharFormat format;
        format.setFont(runFont);
        format.setForeground(color);
        if (attributes.hasInlineFlag(Intent::strikethrough)) format.setFontStrikeOut(true);
        if (attributes.link) {
            format.setAnchor(true);
            format.setAnchorHref(QString::fromStdString(attributes.link->absoluteString()));
            // Set after the block's colour so that it wins: a link in a quote is drawn as a link,
            // not in the quote's secondary colour.
            format.setForeground(colors.link);
        }
        const QString characters = withLineSeparators(text.characters(run.offset, run.length));
        if (characters.isEmpty()) continue;
        cursor.insertText(characters, format);
        inserted = true;
    }
    if (!inserted) {
        QTextCharFormat format;
        format.setFont(font);
        format.setForeground(color);
        cursor.insertText(QStringLiteral(" "), format);
    }
}

// A one-cell table: Qt's paragraph frames have no per-edge borders, table cells do.
QTextTable* insertFrame(QTextCursor& cursor, double topMargin, const QTextTableCellFormat& cell) {
    QTextTableFormat table;
    table.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    table.setBorderCollapse(true);
    table.setBorder(0);
    table.setCellSpacing(0);
    table.setCellPadding(0);
    table.setMargin(0);
    // setMargin writes all four edges, so the top margin has to come after it or it would be reset
    // to 0.
    table.setTopMargin(topMargin);
    QTextTable* frame = cursor.insertTable(1, 1, table);
    frame->cellAt(0, 0).setFormat(cell);
    // The cursor is the caller's own, passed by reference: whatever is inserted next lands inside
    // the cell.
    cursor = frame->cellAt(0, 0).firstCursorPosition();
    return frame;
}

}  // namespace

NotesView::NotesView(QWidget* parent, LinkOpener* opener) : QTextBrowser(parent), opener_(opener) {
    setReadOnly(true);
    // Without this the browser would try to load a clicked link as its own document. anchorClicked
    // is still emitted, and followLink decides what happens.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    document()->setDocumentMargin(0);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The scroll bars are off, so the layout has to grant the height that the text takes at the
    // given width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(this, &QTextBrowser::anchorClicked, this, &NotesView::followLink);
    rebuild();
}

void NotesView::setBlocks(std::vector<NotesBlock> blocks) {
    // Equal blocks leave the document alone, and with it the user's selection, which a rebuild
    // would lose.
    if (blocks == blocks_) return;
    blocks_ = std::move(blocks);
    rebuild();
}

// Writes the blocks in order at the document's end. The gap between two blocks is applied once,
// either as the bottom margin of the earlier one or as the top margin of the later one.
void NotesView::rebuild() {
    heights_.clear();
    document()->clear();
    const Colors colors = colorsFor(palette());
    const QFont body = TextStyles::font(TextStyle::body);
    QTextCursor cursor(document());
    QTextCursor previousEnd;
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        const NotesBlock& block = blocks_[i];
        NotesGap gap;
        if (i > 0) gap = NotesSpacing::gap(blocks_[i - 1], block);
        const bool framed = NotesSpacing::isFramed(block);
        // Done before the new paragraph is inserted, while `previousEnd` still stands in the
        // previous block. With a gap of 6 that belongs after the previous block, a following
        // paragraph leaves the 6 here and gets a top margin of 0; a following quote skips this
        // step and its frame takes the 6.
        if (i > 0 && gap.afterPrevious && !framed) {
            QTextBlockFormat previous = previousEnd.blockFormat();
            previous.setBottomMargin(gap.points);
            previousEnd.setBlockFormat(previous);
        }
        // Qt's layout drops a paragraph's bottom margin in front of a table, so the gap before a frame is the
        // frame's own top margin, which lies outside its background and border just as well.
        const double before = i > 0 && (framed || !gap.afterPrevious) ? gap.points : 0;
        // Every block after the first starts on a paragraph of its own, after the previous frame if any.
        if (i > 0) cursor.movePosition(QTextCursor::End);
        QTextBlockFormat paragraph;
        if (!NotesSpacing::isFramed(block)) paragraph.setTopMargin(before);
        // The first block fills the one empty paragraph that a cleared document still has. A
        // framed block opens none, since inserting its table creates the cell's paragraph.
        if (i > 0 && !NotesSpacing::isFramed(block)) cursor.insertBlock();
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, NotesBlock::Paragraph>) {
                    // A new paragraph inherits the format of the one before it, so the format is
                    // set in full each time; otherwise text after a list item would keep the
                    // item's indent.
                    cursor.setBlockFormat(paragraph);
                    insertInline(cursor, value.text, body, colors.label, colors);
                } else if constexpr (std::is_same_v<T, NotesBlock::Heading>) {
                    cursor.setBlockFormat(paragraph);
                    insertInline(cursor, value.text, headingFont(value.level), colors.label, colors);
                } else if constexpr (std::is_same_v<T, NotesBlock::ListItem>) {
                    // A hanging indent: wrapped lines start at the left margin and the negative
                    // text indent pulls the first line back to the marker. With a marker indent of
                    // 10 and a text indent of 30, the first line is shifted by -20 and starts at
                    // 10.
                    const double textIndent = NotesSpacing::listTextIndent(value.depth);
                    paragraph.setLeftMargin(textIndent);
                    paragraph.setTextIndent(NotesSpacing::listMarkerIndent(value.depth) - textIndent);
                    paragraph.setTabPositions({QTextOption::Tab(textIndent, QTextOption::LeftTab)});
                    cursor.setBlockFormat(paragraph);
                    QTextCharFormat marker;
                    marker.setFont(body);
                    marker.setForeground(colors.secondary);
                    cursor.insertText(QString::fromStdString(value.marker) + QChar('\t'), marker);
                    insertInline(cursor, value.text, body, colors.label, colors);
                } else if constexpr (std::is_same_v<T, NotesBlock::CodeBlock>) {
                    QTextTableCellFormat cell;
                    cell.setBackground(colors.fill);
                    cell.setPadding(8);
                    insertFrame(cursor, before, cell);
                    QTextCharFormat format;
                    format.setFont(TextStyles::monospaced(TextStyle::callout));
                    format.setForeground(colors.label);
                    // The whole code stays in one paragraph, and empty code becomes a space so
                    // that its frame still has a line to enclose.
                    const QString code =
                        value.code.empty() ? QStringLiteral(" ") : withLineSeparators(value.code);
                    QTextBlockFormat codeFormat;
                    // Long code lines must wrap, because there is no horizontal scroll bar to
                    // reach their ends.
                    codeFormat.setNonBreakableLines(false);
                    cursor.setBlockFormat(codeFormat);
                    cursor.insertText(code, format);
                } else if constexpr (std::is_same_v<T, NotesBlock::Quote>) {
                    QTextTableCellFormat cell;
                    cell.setLeftBorder(3);
                    cell.setLeftBorderBrush(colors.tertiary);
                    cell.setLeftBorderStyle(QTextFrameFormat::BorderStyle_Solid);
                    cell.setLeftPadding(8);
                    insertFrame(cursor, before, cell);
                    insertInline(cursor, value.text, body, colors.secondary, colors);
                } else if constexpr (std::is_same_v<T, NotesBlock::ThematicBreak>) {
                    QTextTableCellFormat cell;
                    cell.setBottomBorder(1);
                    cell.setBottomBorderBrush(colors.separator);
                    cell.setBottomBorderStyle(QTextFrameFormat::BorderStyle_Solid);
                    insertFrame(cursor, before, cell);
                    QTextCharFormat format;
                    QFont tiny = body;
                    // The visible rule is the cell's bottom border. The cell still holds a
                    // paragraph with a line height, and the tiny font keeps that from pushing the
                    // rule down by a full line.
                    tiny.setPointSizeF(2);
                    format.setFont(tiny);
                    cursor.insertText(QStringLiteral(" "), format);
                }
            },
            block.value);
        previousEnd = cursor;
    }
    // Tells the parent layout that the old size hints no longer hold.
    updateGeometry();
}

// Lays the text out at `width` and returns the height it takes. Layouts ask this often and for
// several widths, so each answer is kept until rebuild clears them. A width of 0 or less is
// measured, and stored, as the default 400.
int NotesView::heightForWidth(int width) const {
    if (width <= 0) width = kDefaultWidth;
    if (auto found = heights_.find(width); found != heights_.end()) return found->second;
    // A copy, so measuring never disturbs the layout on screen.
    std::unique_ptr<QTextDocument> copy(document()->clone());
    copy->setDocumentMargin(0);
    copy->setTextWidth(width);
    // Rounded up, as a height of 100.2 cut to 100 would clip the last line.
    const int height = static_cast<int>(std::ceil(copy->documentLayout()->documentSize().height()));
    heights_[width] = height;
    return height;
}

QSize NotesView::sizeHint() const {
    // Before the view is shown, its viewport has only a placeholder width, so the hint is given
    // for the default one.
    const int width = viewport()->width() > 0 && isVisible() ? viewport()->width() : kDefaultWidth;
    return {width, heightForWidth(width)};
}

// Lets a layout make the view as small as it needs, in place of the larger minimum a scroll area
// asks for.
QSize NotesView::minimumSizeHint() const {
    return {0, 0};
}

// Supplies only plain text for copying and dragging, without the fonts and colours written into
// the document. Qt separates selected paragraphs with a special character, which becomes a newline
// here, as do the line breaks inside a block; a list item keeps the tab between its marker and its
// text. The caller takes ownership of the returned object.
QMimeData* NotesView::createMimeDataFromSelection() const {
    QString text = textCursor().selectedText();
    text.replace(QChar::ParagraphSeparator, QChar('\n'));
    text.replace(kLineSeparator, QChar('\n'));
    text.replace(QChar::Nbsp, QChar(' '));
    auto* data = new QMimeData;
    data->setText(text);
    return data;
}

void NotesView::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    // The needed height depends on the width alone. A change of height may be the layout's own
    // answer to the last request, so asking again would only repeat the work.
    if (event->size().width() != event->oldSize().width()) updateGeometry();
}

void NotesView::restyle() {
    rebuild();
    updateGeometry();
}

bool NotesView::event(QEvent* event) {
    // Colours and fonts are written into the text as it is built: a new palette or desktop font builds it
    // again, and the heights measured in the old font go with it.
    const QEvent::Type type = event->type();
    if (type == QEvent::PaletteChange || type == QEvent::ApplicationPaletteChange ||
        type == QEvent::FontChange || type == QEvent::ApplicationFontChange) {
        // The base class takes in the change first and the text is rebuilt after it; its result is
        // kept for the return.
        const bool result = QTextBrowser::event(event);
        restyle();
        return result;
    }
    return QTextBrowser::event(event);
}

// A view made without an opener uses the shared one. An opener passed in is not owned and must
// outlive the view.
void NotesView::followLink(const QUrl& url) {
    LinkOpener& opener = opener_ ? *opener_ : LinkOpener::shared();
    opener.open(url, this);
}

}  // namespace tarnwell::ui
