#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

namespace tarnwell::ui {

// The semantic text styles the views use. Sizes follow the proportions of a 13-point body text and scale
// with the application font, so a user's larger desktop font enlarges every style alike.
enum class TextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    subheadline,
    body,
    callout,
    footnote,
    caption,
    caption2
};

// The semantic foreground levels: the text colour at falling strength.
enum class ForegroundStyle { primary, secondary, tertiary, quaternary };

namespace TextStyles {

// Size in points at a 13-point body font.
double pointSize(TextStyle style);
// The style derived from `base` (the application font by default).
QFont font(TextStyle style);
QFont font(TextStyle style, const QFont& base);
// The same style in the system's fixed-width font.
QFont monospaced(TextStyle style);
// The palette's window text colour with the level's opacity. The secondary level keeps the 4.5:1 that
// small text needs on the window, a text view and a selected row, in any palette.
QColor color(ForegroundStyle style, const QPalette& palette);

}  // namespace TextStyles

}  // namespace tarnwell::ui
