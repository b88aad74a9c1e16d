#include "Tarnwell/UI/Common/TextBounds.h"

#include <algorithm>
#include <cstddef>

namespace tarnwell::ui {

namespace {

const QString ellipsis = QStringLiteral("…");

// The first `count` units of `text`, one less when that would split a surrogate pair.
QString head(const QString& text, qsizetype count) {
    if (count > 0 && count < text.size() && text.at(count - 1).isHighSurrogate()) --count;
    return text.left(count);
}

// The last `count` units, one less when that would split a surrogate pair.
QString tail(const QString& text, qsizetype count) {
    const qsizetype start = text.size() - count;
    if (start > 0 && start < text.size() && text.at(start).isLowSurrogate()) --count;
    return text.right(count);
}

}  // namespace

QString boundedForLayout(const QString& text, int lines, Qt::TextElideMode mode) {
    const qsizetype bound = static_cast<qsizetype>(std::max(1, lines)) * lineTextBound;
    if (text.size() <= bound) return text;
    switch (mode) {
        case Qt::ElideLeft:
            return ellipsis + tail(text, bound);
        case Qt::ElideMiddle:
            return head(text, bound / 2) + ellipsis + tail(text, bound / 2);
        case Qt::ElideRight:
        case Qt::ElideNone:
            break;
    }
    return head(text, bound) + ellipsis;
}

QString boundedForLayout(std::string_view utf8, int lines, Qt::TextElideMode mode) {
    const qsizetype bound = static_cast<qsizetype>(std::max(1, lines)) * lineTextBound;
    // A UTF-16 unit takes at most 3 bytes of UTF-8 (a surrogate pair, two units, takes 4), so this many
    // bytes at either end hold more than the bound; the cuts fall on whole characters.
    const std::size_t bytes = static_cast<std::size_t>(bound) * 3 + 4;
    if (utf8.size() <= 2 * bytes) {
        return boundedForLayout(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())), lines,
                                mode);
    }
    const auto isContinuation = [&](std::size_t at) {
        return (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80;
    };
    std::size_t headEnd = bytes;
    while (headEnd > 0 && isContinuation(headEnd)) --headEnd;
    std::size_t tailStart = utf8.size() - bytes;
    while (tailStart < utf8.size() && isContinuation(tailStart)) ++tailStart;
    // Each end holds more than the bound, so the cut below takes nothing across the seam.
    const QString ends =
        QString::fromUtf8(utf8.data(), static_cast<qsizetype>(headEnd)) +
        QString::fromUtf8(utf8.data() + tailStart, static_cast<qsizetype>(utf8.size() - tailStart));
    return boundedForLayout(ends, lines, mode);
}

}  // namespace tarnwell::ui
