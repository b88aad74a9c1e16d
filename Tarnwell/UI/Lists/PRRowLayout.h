#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <string>
#include <vector>

#include "Tarnwell/AppModel/Detail/PRActionRules.h"
#include "Tarnwell/AppModel/Lists/RowPresentation.h"
#include "TarnwellCore/Model/PullRequest.h"

namespace tarnwell::ui {

// The fonts of a row, derived from the list's font so a larger desktop font enlarges every part alike.
struct PRRowFonts {
    QFont caption;
    QFont captionMedium;
    QFont captionSemibold;
    QFont counts;
    QFont titleOpen;
    QFont titleClosed;
    // The symbols' sides, grown with the font as the text beside them.
    int stateIconSide = 14;
    int statusSymbolSide = 11;
    int avatarSide = 14;
    int hideIconSide = 12;

    explicit PRRowFonts(const QFont& base);
    friend bool operator==(const PRRowFonts&, const PRRowFonts&) = default;
};

// Everything the row needs to be laid out, besides its width: what changes any of it changes the layout.
struct PRRowLayoutInputs {
    PullRequest pr;
    RowConfiguration configuration;
    RowPresentation presentation;
    ActionButtonContent merge;
    ActionButtonContent hide;
    bool hasAvatar = false;
    friend bool operator==(const PRRowLayoutInputs&, const PRRowLayoutInputs&) = default;
};

// Where every part of one row lies, in the row's own coordinates (0,0 at its top left), and the texts as
// they fit: the reference cut in its middle, the title in at most two lines, the last of them ending in "…"
// when the title goes on. Right to left, every part is mirrored.
struct PRRowLayout {
    struct TextLine {
        QString text;
        QRect rect;
    };
    // One element of the info line.
    struct InfoItem {
        enum class Kind { finalBadge, author, status } kind = Kind::status;
        QRect rect;
        QRect symbol;  // the status symbol, or the author's avatar
        QRect text;    // the count, the badge's or the author's text
        QString shownText;
        // Index into the presentation's status icons.
        std::size_t statusIndex = 0;
    };

    int width = 0;
    int height = 0;
    bool rightToLeft = false;
    QRect stateIcon;
    TextLine reference;
    QRect dot;
    TextLine date;
    QRect title;
    std::vector<TextLine> titleLines;
    // The title did not fit: its last shown line ends in "…".
    bool titleElided = false;
    // The title's own writing direction, from its first strong letter: an English title reads left to right
    // in a right-to-left list too, its ellipsis at its end.
    Qt::LayoutDirection titleDirection = Qt::LeftToRight;
    std::vector<InfoItem> info;
    // Empty when the row has none.
    QRect merge;
    QRect hide;
    QRect hideIcon;
    TextLine hideText;
};

// Vertical padding around every row, inside its configuration's insets.
inline constexpr int rowVerticalPadding = 5;
inline constexpr int mergeHorizontalPadding = 12;
inline constexpr int mergeVerticalPadding = 3;

// The title broken into at most `maxLines` lines of `width`; when it goes on, the last line ends in "…".
std::vector<QString> titleLines(const QString& title, const QFont& font, int width, int maxLines,
                                bool* elided, Qt::LayoutDirection direction = Qt::LeftToRight);

PRRowLayout layOutRow(const PRRowLayoutInputs& inputs, const PRRowFonts& fonts, int width,
                      Qt::LayoutDirection direction);

// The row's height alone, for a list laying out many rows: the same as `layOutRow(...).height`.
int rowHeight(const PRRowLayoutInputs& inputs, const PRRowFonts& fonts, int width);
// The same from the parts that decide it, so that sizing a row copies no pull request. `titleAdvance` is the
// title's width in one line in its font: measured when negative, and then kept there for the next sizing of
// the same row at another width.
int rowHeight(const std::string& title, const RowConfiguration& configuration,
              const RowPresentation& presentation, const ActionButtonContent& merge,
              const ActionButtonContent& hide, const PRRowFonts& fonts, int width, int* titleAdvance);

}  // namespace tarnwell::ui
