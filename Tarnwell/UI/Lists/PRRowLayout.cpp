/*
 * Works out where each part of a pull-request row lies and which text fits there, from font
 * metrics and plain arithmetic, with no widget and no painting. `layOutRow` sets the state icon at
 * the left and the buttons at the right, and stacks the caption line, title and info line in the
 * width that remains between them. It works left to right throughout and mirrors the finished
 * rects at the end. `rowHeight` repeats just the steps that decide the height, so a change to a
 * vertical spacing or a column width has to be made in both. The title has the same pairing:
 * `titleLines` makes the texts and `titleLineCount` counts them, and both must break lines alike.
 */
#include "Tarnwell/UI/Lists/PRRowLayout.h"

#include <QFontMetrics>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "Tarnwell/UI/Common/SymbolView.h"
#include "Tarnwell/UI/Common/TextBounds.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Common/WidgetText.h"

namespace tarnwell::ui {

namespace {

const QChar ellipsis(0x2026);

QFont weighted(QFont font, QFont::Weight weight) {
    font.setWeight(weight);
    return font;
}

// Rounds to the nearest whole unit, halves away from zero: 2.5 gives 3. `layOutRow` and
// `rowHeight` both take their insets through here, so the two agree to the pixel.
int points(double value) {
    return static_cast<int>(std::lround(value));
}

// Breaks and line ends of the forge's text are not the row's: the title is one paragraph.
QString oneParagraph(QString text) {
    // A break is replaced in place rather than removed, so the text keeps its length and its words
    // stay apart; a carriage return followed by a line feed becomes two spaces.
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return text;
}

// Reflects a rect across the middle of a row `width` wide, keeping its size: left 8 and width 16
// in a row of 300 become left 276. A null rect stands for a part the row does not have and must
// stay null, or it would gain a position.
void mirror(QRect& rect, int width) {
    if (rect.isNull()) return;
    rect.moveLeft(width - rect.left() - rect.width());
}

// Spacings of the row's stacks.
constexpr int columnSpacing = 8;
constexpr int stateColumnWidth = 16;
constexpr int middleSpacing = 3;
constexpr int captionSpacing = 4;
constexpr int infoSpacing = 10;
constexpr int symbolCountSpacing = 3;
constexpr int authorSpacing = 4;
constexpr int actionSpacing = 6;
constexpr int stateIconDrop = 14;

// The state icon's column and its drop below the row's top grow with the icon.
int stateColumn(const PRRowFonts& fonts) {
    // Keeps at least 2 of room beyond the icon: a side of 14 leaves the column at 16, a side of 20
    // widens it to 22.
    return std::max(stateColumnWidth, fonts.stateIconSide + 2);
}
int stateDrop(const PRRowFonts& fonts) {
    return SymbolView::scaledSide(stateIconDrop, fonts.titleOpen);
}
constexpr int hidePadding = 4;

}  // namespace

// The initializers read members set before them, and members are set in the order the struct
// declares them: `caption` must stay declared ahead of its two heavier variants, and `titleOpen`
// ahead of the four sides. A font sized in pixels reports a point size of -1, which is why the
// size is copied to `counts` in one of two ways.
PRRowFonts::PRRowFonts(const QFont& base)
    : caption(TextStyles::font(TextStyle::caption, base)),
      captionMedium(weighted(caption, QFont::Medium)),
      captionSemibold(weighted(caption, QFont::DemiBold)),
      counts(TextStyles::monospaced(TextStyle::caption)),
      titleOpen(weighted(TextStyles::font(TextStyle::body, base), QFont::DemiBold)),
      titleClosed(weighted(TextStyles::font(TextStyle::body, base), QFont::Medium)),
      stateIconSide(SymbolView::scaledSide(14, titleOpen)),
      statusSymbolSide(SymbolView::scaledSide(11, titleOpen)),
      avatarSide(SymbolView::scaledSide(14, titleOpen)),
      hideIconSide(SymbolView::scaledSide(12, titleOpen)) {
    // Counts keep their width as they change: digits of equal advance, at the size of the other captions.
    if (caption.pointSizeF() > 0)
        counts.setPointSizeF(caption.pointSizeF());
    else
        counts.setPixelSize(caption.pixelSize());
}

namespace {

// How many lines `titleLines` gives the title, without making their texts.
int titleLineCount(const QString& raw, const QFont& font, int width, int maxLines, int* advance) {
    if (maxLines <= 0) return 0;
    // The same floor of 1 as in `titleLines`, so that a row with no room left still breaks at the
    // width used there.
    width = std::max(width, 1);
    // The title's width in one line does not depend on the row's: a known one spares measuring it again.
    if (*advance >= 0 && *advance <= width) return 1;
    // A forge's title can be megabytes; only what the lines can show is measured.
    const QString title = oneParagraph(boundedForLayout(raw, maxLines));
    // Written back through the pointer for the caller to keep. With a kept advance of 240, a later
    // width of 300 is answered at once with one line, while 200 goes on to break the title. The
    // kept value belongs to one title in one font; the caller must set it negative again when
    // either changes.
    if (*advance < 0) *advance = QFontMetrics(font).horizontalAdvance(title);
    if (*advance <= width) return 1;
    QTextLayout layout(title, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.setCacheEnabled(false);
    int lines = 0;
    layout.beginLayout();
    // The line past the limit is created before the condition ends the loop, but it is not
    // counted: a title of five lines with `maxLines` 2 creates three and returns 2.
    for (QTextLine line = layout.createLine(); line.isValid() && lines < maxLines;
         line = layout.createLine()) {
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

}  // namespace

// Breaks the title in two passes. The first collects the start and length of the lines, stopping
// at one more than may be shown; the second cuts the texts. With `maxLines` 2 and a title that
// needs four lines, three spans are collected, the first becomes line one, and everything from the
// start of the second is elided into line two. An empty title fits any width and comes back as one
// empty line.
std::vector<QString> titleLines(const QString& raw, const QFont& font, int width, int maxLines, bool* elided,
                                Qt::LayoutDirection direction) {
    *elided = false;
    const QString title = oneParagraph(boundedForLayout(raw, maxLines));
    width = std::max(width, 1);
    const QFontMetrics metrics(font);
    if (maxLines <= 0) return {};
    if (metrics.horizontalAdvance(title) <= width) return {title};

    QTextLayout layout(title, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(direction);
    layout.setTextOption(option);
    layout.setCacheEnabled(false);
    std::vector<std::pair<int, int>> spans;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A line takes up text only once it has a width, so its start and length are read after
        // this.
        line.setLineWidth(width);
        spans.emplace_back(line.textStart(), line.textLength());
        // The lines past the last shown one only matter as "there is more".
        if (static_cast<int>(spans.size()) > maxLines) break;
    }
    layout.endLayout();

    std::vector<QString> lines;
    const int shown = std::min(static_cast<int>(spans.size()), maxLines);
    for (int i = 0; i + 1 < shown; ++i)
        lines.push_back(
            title.mid(spans[static_cast<std::size_t>(i)].first, spans[static_cast<std::size_t>(i)].second)
                .trimmed());
    // Runs from the start of the last shown line to the end of the title, not just to the end of
    // that line, so that eliding can fill the whole width. At least one span exists here, because
    // a title wider than `width` is not empty.
    const QString rest = title.mid(spans[static_cast<std::size_t>(shown - 1)].first).trimmed();
    // Having no further line is not enough: the rest must also fit by the font's metrics, the
    // measure `layOutRow` uses for its rects.
    if (static_cast<int>(spans.size()) <= maxLines && metrics.horizontalAdvance(rest) <= width) {
        lines.push_back(rest);
        return lines;
    }
    QString last = metrics.elidedText(rest, Qt::ElideRight, width);
    if (!last.endsWith(ellipsis)) {
        // Too narrow even for one letter and the ellipsis: the ellipsis alone says the title goes on.
        last = ellipsis;
    }
    *elided = true;
    lines.push_back(last);
    return lines;
}

// The widths come first, since every text is cut to them. With no insets, an icon side of 14, a
// row of 400 and an action column of 80, the middle starts at 16 + 8 = 24 and ends at 400 - 80 - 8
// = 312, which leaves 288. After that `y` runs down the middle column and `actionsBottom` holds
// the end of the action column, each independent of the other.
PRRowLayout layOutRow(const PRRowLayoutInputs& in, const PRRowFonts& fonts, int width,
                      Qt::LayoutDirection direction) {
    PRRowLayout l;
    l.width = width;
    l.rightToLeft = direction == Qt::RightToLeft;
    const RowConfiguration& c = in.configuration;
    const RowPresentation& p = in.presentation;
    const QFontMetrics caption(fonts.caption);
    const QFontMetrics captionMedium(fonts.captionMedium);
    const QFontMetrics counts(fonts.counts);
    const QFont& titleFont = p.titleIsSemibold ? fonts.titleOpen : fonts.titleClosed;
    const QFontMetrics title(titleFont);

    const int left = points(c.insetLeading);
    const int right = width - points(c.insetTrailing);
    const int top = points(c.insetTop) + rowVerticalPadding;

    // Centred in its column: a side of 14 in a column of 16 starts 1 in. The drop carries it past
    // the caption line towards the title.
    l.stateIcon = QRect(left + (stateColumn(fonts) - fonts.stateIconSide) / 2, top + stateDrop(fonts),
                        fonts.stateIconSide, fonts.stateIconSide);
    const int middleLeft = left + stateColumn(fonts) + columnSpacing;
    int middleRight = right;
    int actionsBottom = top;

    if (p.showsActions) {
        int mergeWidth = 0;
        int mergeHeight = 0;
        if (p.showsMergeButton) {
            // In progress the pill keeps the size of its title.
            const QString mergeTitle = qs(in.merge.title.empty() ? std::string("Merge") : in.merge.title);
            mergeWidth = captionMedium.horizontalAdvance(mergeTitle) + 2 * mergeHorizontalPadding;
            mergeHeight = captionMedium.height() + 2 * mergeVerticalPadding;
        }
        const QString hideTitle = qs(in.hide.title);
        const int hideTextWidth = caption.horizontalAdvance(hideTitle);
        // Padding before the icon, between icon and text, and after the text: an icon of 12 and a
        // text of 50 make 4 + 12 + 4 + 50 + 4 = 74.
        const int hideWidth = hidePadding + fonts.hideIconSide + hidePadding + hideTextWidth + hidePadding;
        const int hideHeight = std::max(fonts.hideIconSide, caption.height()) + 2 * mergeVerticalPadding;
        // The column is as wide as the wider of the two buttons, and both are set against its
        // right edge. Without a merge pill its width is 0 and the hide button moves up to the
        // row's top.
        const int columnWidth = std::max(mergeWidth, hideWidth);
        int y = top;
        if (p.showsMergeButton) {
            l.merge = QRect(right - mergeWidth, y, mergeWidth, mergeHeight);
            y += mergeHeight + actionSpacing;
        }
        l.hide = QRect(right - hideWidth, y, hideWidth, hideHeight);
        l.hideIcon = QRect(l.hide.left() + hidePadding, y + (hideHeight - fonts.hideIconSide) / 2,
                           fonts.hideIconSide, fonts.hideIconSide);
        // `QRect::right()` is the last column inside the rect, one less than left plus width, so 1
        // is added to get to the first column after the icon.
        l.hideText = {hideTitle, QRect(l.hideIcon.right() + 1 + hidePadding, y, hideTextWidth, hideHeight)};
        actionsBottom = y + hideHeight;
        middleRight = right - columnWidth - columnSpacing;
    }
    // In a row narrower than its columns the difference can be negative; 1 keeps the eliding and
    // breaking below at a positive width.
    const int middleWidth = std::max(1, middleRight - middleLeft);

    // The caption line: the reference gives way to the date, which keeps its width.
    int y = top;
    const int captionHeight = caption.height();
    const QString reference = qs(p.reference);
    if (p.dateText) {
        const QString date = qs(*p.dateText);
        const int dateWidth = caption.horizontalAdvance(date);
        const int dotWidth = caption.horizontalAdvance(QStringLiteral("·"));
        // What the reference may take: in a middle of 288, a date of 60 and a dot of 4 leave 288 -
        // 60 - 4 - 8 = 216. The date is placed at its full width even when nothing remains for the
        // reference.
        const int room = std::max(0, middleWidth - dateWidth - dotWidth - 2 * captionSpacing);
        const QString shown = caption.elidedText(reference, Qt::ElideMiddle, room);
        // The dot follows the reference as it is shown, cut or not.
        const int referenceWidth = caption.horizontalAdvance(shown);
        l.reference = {shown, QRect(middleLeft, y, referenceWidth, captionHeight)};
        l.dot = QRect(middleLeft + referenceWidth + captionSpacing, y, dotWidth, captionHeight);
        l.date = {date, QRect(l.dot.right() + 1 + captionSpacing, y, dateWidth, captionHeight)};
    } else {
        // Without a date the reference has the whole width, and the rects of the dot and the date
        // stay null.
        const QString shown = caption.elidedText(reference, Qt::ElideMiddle, middleWidth);
        l.reference = {shown, QRect(middleLeft, y, caption.horizontalAdvance(shown), captionHeight)};
    }
    y += captionHeight + middleSpacing;

    // The title, two lines at most.
    const QString shownTitle = boundedForLayout(in.pr.title, 2);
    l.titleDirection = shownTitle.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    const std::vector<QString> lines =
        titleLines(shownTitle, titleFont, middleWidth, 2, &l.titleElided, l.titleDirection);
    const int lineHeight = title.lineSpacing();
    int titleWidth = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A lone ellipsis can be wider than a very narrow column, so the width is held to the
        // column's.
        const int lineWidth = std::min(middleWidth, title.horizontalAdvance(lines[i]));
        titleWidth = std::max(titleWidth, lineWidth);
        l.titleLines.push_back(
            {lines[i], QRect(middleLeft, y + static_cast<int>(i) * lineHeight, lineWidth, lineHeight)});
    }
    // The box around the lines as they are shown, as wide as the widest of them: the space after a
    // short title does not belong to it.
    l.title = QRect(middleLeft, y, titleWidth, static_cast<int>(lines.size()) * lineHeight);
    y += static_cast<int>(lines.size()) * lineHeight;

    // The info line: one height whatever it holds, so every row spaces its lines alike.
    if (p.finalStateBadge || p.authorText || !p.statusIcons.empty()) {
        y += middleSpacing;
        const int infoHeight =
            std::max({captionHeight, counts.height(), fonts.avatarSide, fonts.statusSymbolSide});
        int x = middleLeft;
        // Reads `x` as it moves along the line. With `middleRight` 312 and `x` 300, a symbol of 11
        // fits, but one with a count of 6 needs 20 and does not. The first item on the line is let
        // through at any width, so a narrow row still shows something.
        auto fits = [&](int itemWidth) { return x + itemWidth <= middleRight || x == middleLeft; };
        if (p.finalStateBadge) {
            PRRowLayout::InfoItem item;
            item.kind = PRRowLayout::InfoItem::Kind::finalBadge;
            item.shownText =
                captionMedium.elidedText(qs(p.finalStateBadge->text), Qt::ElideRight, middleRight - x);
            const int w = captionMedium.horizontalAdvance(item.shownText);
            item.rect = item.text = QRect(x, y, w, infoHeight);
            l.info.push_back(item);
            x += w + infoSpacing;
        }
        if (p.authorText && x < middleRight) {
            PRRowLayout::InfoItem item;
            item.kind = PRRowLayout::InfoItem::Kind::author;
            // `x` moves past the avatar below, while the item's rect has to cover avatar and text
            // together, so its start is kept.
            int start = x;
            if (in.hasAvatar) {
                item.symbol =
                    QRect(x, y + (infoHeight - fonts.avatarSide) / 2, fonts.avatarSide, fonts.avatarSide);
                x += fonts.avatarSide + authorSpacing;
            }
            item.shownText =
                caption.elidedText(qs(*p.authorText), Qt::ElideRight, std::max(0, middleRight - x));
            const int w = caption.horizontalAdvance(item.shownText);
            item.text = QRect(x, y, w, infoHeight);
            item.rect = QRect(start, y, x + w - start, infoHeight);
            l.info.push_back(item);
            x += w + infoSpacing;
        }
        for (std::size_t i = 0; i < p.statusIcons.size(); ++i) {
            const StatusIconItem& icon = p.statusIcons[i];
            PRRowLayout::InfoItem item;
            // Badge and author share the same vector, so an item's place in `info` is not its
            // place among the status icons; this index leads back to the icon.
            item.statusIndex = i;
            const QString count = icon.count ? qs(*icon.count) : QString();
            const int countWidth = icon.count ? counts.horizontalAdvance(count) : 0;
            const int w = fonts.statusSymbolSide + (icon.count ? symbolCountSpacing + countWidth : 0);
            // What does not fit is left out whole rather than cut.
            if (!fits(w)) break;
            item.symbol = QRect(x, y + (infoHeight - fonts.statusSymbolSide) / 2, fonts.statusSymbolSide,
                                fonts.statusSymbolSide);
            if (icon.count) {
                item.shownText = count;
                item.text = QRect(x + fonts.statusSymbolSide + symbolCountSpacing, y, countWidth, infoHeight);
            }
            item.rect = QRect(x, y, w, infoHeight);
            l.info.push_back(item);
            x += w + infoSpacing;
        }
        y += infoHeight;
    }

    // The tallest of the three columns decides. With a top of 5, a caption of 14, two title lines
    // of 18 and an info line of 14, `y` ends at 5 + 14 + 3 + 36 + 3 + 14 = 75, and with no insets
    // and nothing taller beside it the row is 80 high. `bottom()` is the last line inside the
    // icon, hence the 1.
    l.height =
        std::max({y, actionsBottom, l.stateIcon.bottom() + 1}) + rowVerticalPadding + points(c.insetBottom);

    // Comes last, when every rect is final. A rect added to the layout has to be added here too,
    // or it stays on the wrong side in a right-to-left list.
    if (l.rightToLeft) {
        for (QRect* rect : {&l.stateIcon, &l.reference.rect, &l.dot, &l.date.rect, &l.title, &l.merge,
                            &l.hide, &l.hideIcon, &l.hideText.rect})
            mirror(*rect, width);
        for (auto& line : l.titleLines) mirror(line.rect, width);
        for (auto& item : l.info) {
            mirror(item.rect, width);
            mirror(item.symbol, width);
            mirror(item.text, width);
        }
    }
    return l;
}

// Starts with a negative advance, so the title is measured on each call and the result is dropped
// with the local. A caller that sizes the same row repeatedly gains from the other overload.
int rowHeight(const PRRowLayoutInputs& inputs, const PRRowFonts& fonts, int width) {
    int titleAdvance = -1;
    return rowHeight(inputs.pr.title, inputs.configuration, inputs.presentation, inputs.merge, inputs.hide,
                     fonts, width, &titleAdvance);
}

// The steps of `layOutRow` that decide the height, and no other: only the title's width is measured, and its
// lines are counted rather than made.
int rowHeight(const std::string& titleText, const RowConfiguration& c, const RowPresentation& p,
              const ActionButtonContent& merge, const ActionButtonContent& hide, const PRRowFonts& fonts,
              int width, int* titleAdvance) {
    const QFontMetrics caption(fonts.caption);
    const QFontMetrics captionMedium(fonts.captionMedium);
    const QFontMetrics counts(fonts.counts);
    const QFont& titleFont = p.titleIsSemibold ? fonts.titleOpen : fonts.titleClosed;

    const int left = points(c.insetLeading);
    const int right = width - points(c.insetTrailing);
    const int top = points(c.insetTop) + rowVerticalPadding;
    // The first line below the icon, the same value as `l.stateIcon.bottom() + 1` in `layOutRow`.
    const int stateIconBottom = top + stateDrop(fonts) + fonts.stateIconSide;
    const int middleLeft = left + stateColumn(fonts) + columnSpacing;
    int middleRight = right;
    int actionsBottom = top;
    if (p.showsActions) {
        int mergeWidth = 0;
        int y = top;
        if (p.showsMergeButton) {
            const QString mergeTitle = qs(merge.title.empty() ? std::string("Merge") : merge.title);
            mergeWidth = captionMedium.horizontalAdvance(mergeTitle) + 2 * mergeHorizontalPadding;
            y += captionMedium.height() + 2 * mergeVerticalPadding + actionSpacing;
        }
        const int hideWidth = hidePadding + fonts.hideIconSide + hidePadding +
                              caption.horizontalAdvance(qs(hide.title)) + hidePadding;
        actionsBottom = y + std::max(fonts.hideIconSide, caption.height()) + 2 * mergeVerticalPadding;
        middleRight = right - std::max(mergeWidth, hideWidth) - columnSpacing;
    }
    const int middleWidth = std::max(1, middleRight - middleLeft);

    const int captionHeight = caption.height();
    int y = top + captionHeight + middleSpacing;
    // An empty title counts as one line here as well, matching the single empty line of
    // `titleLines`. The title is bounded for two lines first, as it is in `layOutRow`.
    y += titleLineCount(boundedForLayout(titleText, 2), titleFont, middleWidth, 2, titleAdvance) *
         QFontMetrics(titleFont).lineSpacing();
    if (p.finalStateBadge || p.authorText || !p.statusIcons.empty())
        y += middleSpacing +
             std::max({captionHeight, counts.height(), fonts.avatarSide, fonts.statusSymbolSide});
    return std::max({y, actionsBottom, stateIconBottom}) + rowVerticalPadding + points(c.insetBottom);
}

}  // namespace tarnwell::ui
