#pragma once

#include <QString>
#include <Qt>
#include <string_view>

namespace tarnwell::ui {

// Text from outside (a forge's titles, a tool's error output) can be megabytes long, and shaping it takes
// the main thread for seconds, during which not even a quit gets through. A view shows a few lines of it
// at most, so only so much can ever be seen: these cut the rest away before anything is measured.

// UTF-16 units one laid-out line is taken to hold at most: a line 3,000 pixels wide in a font whose
// narrowest letter is 3 pixels wide. Real titles (GitHub allows 256 characters) never come near it; a text
// cut here still ends in "…", however much of it the line shows.
inline constexpr int lineTextBound = 1000;

// What `lines` lines elided with `mode` can show of `text`: the text itself when it is no longer than
// `lines` × `lineTextBound` units, else its start, its end, or both (as the mode keeps them) with "…" where
// the rest was cut, so that the eliding that follows still marks the text as cut. Surrogate pairs stay
// whole. Qt::ElideNone counts as Qt::ElideRight.
QString boundedForLayout(const QString& text, int lines, Qt::TextElideMode mode = Qt::ElideRight);
// The same from UTF-8, of which only the parts that can be kept are decoded: decoding a megabyte title
// at every layout of its row costs as much as measuring it.
QString boundedForLayout(std::string_view utf8, int lines, Qt::TextElideMode mode = Qt::ElideRight);

}  // namespace tarnwell::ui
