#pragma once

#include <QAbstractItemDelegate>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Tarnwell/UI/Lists/PRRowLayout.h"
#include "TarnwellCore/Model/PRKey.h"

namespace tarnwell::ui {

class PRListView;

// Lays out and paints the rows of a pull-request list: state icon, reference and date, title, info line,
// the merge pill and the hide or remove button, the hover highlight, the selection and the keyboard focus,
// the dimmed look of a hidden pull request. Section titles are drawn as small headers.
//
// Layouts are kept per row for the width and content they were made for and made again when either changes;
// a list of many rows asks only for heights, which are kept per row the same way.
class PRRowDelegate : public QAbstractItemDelegate {
    Q_OBJECT
  public:
    explicit PRRowDelegate(PRListView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The layout of a row as it is drawn now, in the coordinates of the row's content (its rect less the
    // list's margins).
    const PRRowLayout& layout(int row) const;
    // Whether drawing the row now would show something other than its kept layout (a relative date that
    // moved on, a row never laid out): the rows a list draws again when time alone has passed.
    bool drawsDifferently(int row) const;
    // Of the rows drawn lately (those with a kept layout), the ones that `drawsDifferently`; asks nothing of
    // the view's geometry, so a pending layout of the whole list stays pending.
    std::vector<int> rowsDrawingDifferently() const;
    // Without dates, the inputs that decide the row's height alone.
    PRRowLayoutInputs layoutInputs(int row, bool withDates = true) const;
    // Where the row's content lies within the row's rect: inside the card that its background and focus ring
    // take, clear of the ring.
    QRect contentRect(const QRect& rowRect, int row) const;
    QRect cardRect(const QRect& rowRect, int row) const;
    // The tooltip at a point of the row's content, empty where there is none.
    QString helpAt(int row, QPoint point) const;
    int rowHeight(int row) const;
    // While the view places all its rows, from `beginPlacing` to `endPlacing`, a row whose top lies at or
    // past `exactUntil` and whose height would take shaping its title is placed at an estimate instead: the
    // height it had before its content changed, or else that of the row measured last. `endPlacing` gives the
    // rows estimated anew, for the view to measure on later turns; the others still wait from an earlier
    // placing.
    void beginPlacing(int exactUntil);
    std::vector<int> endPlacing();
    // Placed at an estimate and not measured since.
    bool isEstimated(int row) const;
    // Between `beginPlacing` and `endPlacing`.
    bool isPlacing() const { return placing_.active; }
    // The heights of all rows together; kept until a row, the width, the fonts or the style change. With a
    // bound, the rows from the first are added only until their height passes it, which is all a caller that
    // can show no more needs to know of a long list.
    int rowsHeight(int bound = std::numeric_limits<int>::max()) const;
    void setFonts(const QFont& base);
    const PRRowFonts& fonts() const { return fonts_; }

    // The main window's list keeps a margin of 8 at either side and 2 between rows; the popup a margin of 4
    // and a line between rows.
    struct ListStyle {
        int sideMargin = 8;
        int rowGap = 2;
        bool dividers = false;
    };
    void setListStyle(ListStyle style);

    // How many row layouts were made: a refresh that changes nothing makes none.
    int layoutsMade() const { return layoutsMade_; }
    // How many row heights were measured: a refresh measures only the rows whose content changed.
    int heightsMeasured() const { return heightsMeasured_; }

  private:
    struct CachedLayout {
        int width = 0;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        PRRowLayoutInputs inputs;
        PRRowLayout layout;
    };
    int contentWidth() const;
    int estimatedHeight(int row) const;
    // Whether what was measured of the row holds for its content now (and the fonts and style of now).
    bool measureHoldsForContent(int row) const;
    void paintSection(QPainter* painter, const QRect& rect, int row) const;

    PRListView* view_;
    PRRowFonts fonts_;
    ListStyle style_;
    mutable std::map<PRKey, CachedLayout> layouts_;
    // Heights kept with the rows hold for the fonts and style of one epoch.
    std::uint64_t epoch_ = 1;
    struct CachedTotal {
        bool valid = false;
        std::uint64_t generation = 0;
        int rows = 0;
        int width = 0;
        int height = 0;
    };
    mutable CachedTotal total_;
    struct Placing {
        bool active = false;
        int exactUntil = 0;
        // The row the view places next, and where its top lies.
        int nextRow = 0;
        int top = 0;
        std::vector<int> estimated;
    };
    mutable Placing placing_;
    // The height of the pull-request row measured last: the estimate for a row never measured.
    mutable int lastMeasuredHeight_ = -1;
    mutable int layoutsMade_ = 0;
    mutable int heightsMeasured_ = 0;
};

}  // namespace tarnwell::ui
