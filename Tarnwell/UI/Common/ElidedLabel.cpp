#include "Tarnwell/UI/Common/ElidedLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

#include "Tarnwell/UI/Common/TextBounds.h"

namespace tarnwell::ui {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, int maximumLines, QWidget* parent)
    : TintedLabel(parent), mode_(mode), maximumLines_(std::max(1, maximumLines)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(maximumLines_ > 1);
    setSizePolicy(policy);
}

QStringList ElidedLabel::linesFor(int width) const {
    // Only what the lines can show is laid out, however long the text.
    const QString whole =
        boundedForLayout(text(), maximumLines_, maximumLines_ == 1 ? mode_ : Qt::ElideRight);
    const QFontMetrics metrics(font());
    width = std::max(1, width);
    if (maximumLines_ == 1) return {metrics.elidedText(whole, mode_, width)};
    QStringList lines;
    QTextLayout layout(whole, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (lines.size() == maximumLines_ - 1) {
            // The last allowed line takes the rest of the text, cut at its end.
            const QString rest = whole.mid(line.textStart()).simplified();
            lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(whole.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    if (lines.isEmpty()) lines.append(QString());
    return lines;
}

QStringList ElidedLabel::visibleLines() const {
    return linesFor(contentsRect().width());
}

bool ElidedLabel::isElided() const {
    if (text().size() > static_cast<qsizetype>(maximumLines_) * lineTextBound) return true;
    const QString shown = visibleLines().join(QLatin1Char(' '));
    return shown.simplified() != text().simplified();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    const int textWidth = metrics.horizontalAdvance(boundedForLayout(text(), maximumLines_, mode_)) + 1;
    if (maximumLines_ == 1)
        return {textWidth + margins.left() + margins.right(),
                metrics.height() + margins.top() + margins.bottom()};
    // A wrapping label prefers a moderate width; the layout gives it what there is.
    const int width = std::min(textWidth, metrics.averageCharWidth() * 40) + margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return {metrics.horizontalAdvance(QStringLiteral("M…")) + margins.left() + margins.right(),
            metrics.height() + margins.top() + margins.bottom()};
}

int ElidedLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const QFontMetrics metrics(font());
    const int lines = static_cast<int>(linesFor(width - margins.left() - margins.right()).size());
    return lines * metrics.lineSpacing() - metrics.leading() + margins.top() + margins.bottom();
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(textColor());
    const QRect area = contentsRect();
    const QFontMetrics metrics(font());
    const QStringList lines = linesFor(area.width());
    int y = area.top();
    if (maximumLines_ == 1) {
        // One line keeps the label's vertical alignment.
        y = alignment() & Qt::AlignBottom    ? area.bottom() - metrics.height() + 1
            : alignment() & Qt::AlignVCenter ? area.top() + (area.height() - metrics.height()) / 2
                                             : area.top();
    }
    // The label's place follows the interface: in a right-to-left one its lines sit against the right edge.
    // Each line runs in its text's own direction, so the ellipsis stays at the end the text was cut at.
    const Qt::Alignment horizontal = QStyle::visualAlignment(layoutDirection(), alignment());
    painter.setLayoutDirection(text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    for (const QString& line : lines) {
        const int lineWidth = metrics.horizontalAdvance(line);
        int x = area.left();
        if (horizontal & Qt::AlignRight) x = area.right() - lineWidth + 1;
        if (horizontal & Qt::AlignHCenter) x = area.left() + (area.width() - lineWidth) / 2;
        painter.drawText(QPoint(x, y + metrics.ascent()), line);
        y += metrics.lineSpacing();
    }
}

}  // namespace tarnwell::ui
