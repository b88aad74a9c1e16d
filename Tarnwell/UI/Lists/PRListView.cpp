/*
 * Shows pull requests as a scrolling list of rows of differing heights and turns pointer, keyboard
 * and menu input into actions on them. Rows are looked up by key whenever they are needed, since
 * row numbers shift as the list changes. Heights come through the delegate, at first partly
 * estimated; queued slices then measure the rest and ask for a new layout when a height differs.
 * Input handlers find the part hit or the current row and either call the owner's callbacks or go
 * through runAction. Action state is kept per key, and dialogs are attached when that state first
 * needs them.
 */
#include "Tarnwell/UI/Lists/PRListView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollBar>
#include <set>
#include <utility>

#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/UI/Common/LinkOpener.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "Tarnwell/UI/Detail/PRActionDialogs.h"
#include "Tarnwell/UI/Lists/PRListAccessible.h"

namespace tarnwell::ui {

namespace {

using RowAction = PRListView::RowAction;
RowAction menuAction(PRContextMenuEntry::Action action);

}  // namespace

// Two positions are kept apart: the view's current index is where the keyboard stands, while the
// selected row is the key in selected_. Qt's own selection is therefore turned off.
PRListView::PRListView(std::shared_ptr<AppModel> model, QWidget* parent) : QListView(parent) {
    PRListAccessible::install();
    model_ = new PRListModel(model, this);
    delegate_ = new PRRowDelegate(this);
    setModel(model_);
    setItemDelegate(delegate_);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With uniform sizes the view would take one row's size for all of them, but sections and
    // wrapped titles differ in height.
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves focus out of the list instead of from row to row; the arrow keys do the latter.
    setTabKeyNavigation(false);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, move events come only while a button is held, and hovering would never
    // reach mouseMoveEvent.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // The rows lie on the window's background, as the rest of the window does.
    viewport()->setBackgroundRole(QPalette::Window);
    setBackgroundRole(QPalette::Window);
    verticalScrollBar()->setSingleStep(20);

    // A row whose content changed is laid out anew only when its height did, and then the rows are placed
    // once for all rows that changed, on the next turn of the event loop, rather than once per row at once.
    connect(model_, &PRListModel::rowHeightMayHaveChanged, this, [this](int row) { remeasure(row); });
    // After a reset the remembered row numbers may point at other pull requests, so they are
    // dropped, and action state is kept only for keys still listed.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        hovered_.reset();
        pressedRow_.reset();
        forgetUnlisted();
    });
    // Rows scrolled to that were placed at an estimate are measured, and the rows placed again, before they
    // are drawn.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeShownRowsExactly(); });
    // Row numbers shift under rows that come or go; the pointer's row is found again when it moves.
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        connect(model_, signal, this, [this] {
            hovered_.reset();
            pressedRow_.reset();
        });
    }
    connect(model_, &PRListModel::rowsRearranged, this, [this] { forgetUnlisted(); });
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex& last) {
                // Open dialogs hold a pull request of their own, so a changed row has to be handed
                // on to them.
                followPullRequests(first.row(), last.row());
            });
}

PRListView::~PRListView() {
    // The observers capture this view, while the state is shared and may outlive it; one left
    // registered could call into a destroyed view.
    for (auto& [key, actions] : actions_)
        if (actions.observer) actions.state->removeObserver(actions.observer);
}

// Most operations are read from operations_ at the moment an action runs, but dialogs were given
// the merge operation when they were made, so those already open need the new one.
void PRListView::setOperations(Operations operations) {
    operations_ = std::move(operations);
    for (auto& [key, actions] : actions_)
        if (actions.dialogs) actions.dialogs->setMerge(operations_.merge);
}

// --- Rows ---

QRect PRListView::rowRect(const PRKey& key) const {
    // A key that is not listed gives a null rectangle, which callers can test for, as
    // showContextMenu does with the content rectangle.
    const auto row = rowOf(key);
    return row ? visualRect(model_->index(*row)) : QRect();
}

QRect PRListView::rowContentRect(const PRKey& key) const {
    const auto row = rowOf(key);
    return row ? delegate_->contentRect(visualRect(model_->index(*row)), *row) : QRect();
}

QRect PRListView::rowCardRect(const PRKey& key) const {
    const auto row = rowOf(key);
    return row ? delegate_->cardRect(visualRect(model_->index(*row)), *row) : QRect();
}

// Returns a reference, so a key that is not listed gets one shared empty layout that lives as long
// as the program.
const PRRowLayout& PRListView::rowLayout(const PRKey& key) const {
    static const PRRowLayout none;
    const auto row = rowOf(key);
    return row ? delegate_->layout(*row) : none;
}

// The row is known to exist here, so the comparison holds only when the pointer is on this very
// row, and an empty hovered_ counts as not hovered.
RowPresentation PRListView::presentation(const PRKey& key) const {
    const auto row = rowOf(key);
    return row ? model_->presentation(*row, hovered_ == row) : RowPresentation();
}

void PRListView::updateRowsShowingTime() {
    // Only rows drawn before can show an old date; a row drawn for the first time shows the current one.
    for (const int row : delegate_->rowsDrawingDifferently()) updateRow(row);
}

void PRListView::setVerticalMargins(int top, int bottom) {
    setViewportMargins(0, top, 0, bottom);
}

void PRListView::doItemsLayout() {
    ++itemsLayouts_;
    // Rows past a screen below the one shown are placed at an estimated height when measuring them would
    // take shaping their titles, and measured a slice per turn from the top: a long list is listed without
    // shaping every title at once. An assistive tool may read any row's place, so then all are measured.
    if (QAccessible::isActive() || delegate_->isPlacing()) {
        // While an assistive tool is active, or when a layout is asked for in the middle of
        // another, no new placing is begun; the outer call keeps its own limit and list of
        // estimated rows.
        QListView::doItemsLayout();
        return;
    }
    // The limit is counted from the top of the content. Scrolled to 1000 in a viewport 600 high,
    // the screen ends at 1600 and rows are measured down to 2200, one screen further.
    delegate_->beginPlacing(verticalOffset() + 2 * viewport()->height());
    QListView::doItemsLayout();
    const std::vector<int> estimated = delegate_->endPlacing();
    if (estimated.empty()) return;
    // The queue is taken from its end: the first of these rows is measured first.
    for (auto row = estimated.rbegin(); row != estimated.rend(); ++row)
        toMeasure_.push_back(model_->entry(*row).pr.key);
    // The keys, not the row numbers, are queued, because rows may come or go before the slice
    // runs.
    scheduleMeasureSlice();
}

// At most one call waits in the event loop: the flag stays set until measureSlice clears it, so
// further requests in between add nothing.
void PRListView::scheduleMeasureSlice() {
    if (!std::exchange(measureScheduled_, true))
        QMetaObject::invokeMethod(this, &PRListView::measureSlice, Qt::QueuedConnection);
}

// Gives the first and last row on screen, widened by one on each side: rows 5 to 12 give 4 and 13.
// The result may be -1 or the row count, so callers that index with it must clamp it first.
std::pair<int, int> PRListView::shownRows() const {
    // Found by position, which measures only the rows on screen.
    const QModelIndex first = indexAt(QPoint(1, 0));
    const QModelIndex last = indexAt(QPoint(1, viewport()->height() - 1));
    const int from = first.isValid() ? first.row() : 0;
    // No row at the bottom edge means that the rows end above it, so the last row counts as shown.
    const int to = last.isValid() ? last.row() : model_->rowCount() - 1;
    return {from - 1, to + 1};
}

// The layout is delayed rather than done at once, so several changes in one turn share a single
// one.
void PRListView::rowPlacementChanged() {
    scheduleDelayedItemsLayout();
}

void PRListView::placeShownRowsExactly() {
    // A layout can itself move the scroll bar, whose signal leads back here; the check on placing
    // stops that from starting a layout within a layout.
    if (delegate_->isPlacing() || !isVisible() || model_->rowCount() == 0) return;
    const auto [from, to] = shownRows();
    for (int row = std::max(0, from); row <= std::min(to, model_->rowCount() - 1); ++row) {
        if (!delegate_->isEstimated(row)) continue;
        // Placing the rows again measures every row down to a screen below this one. A list scrolled to its
        // end stays at its end, however much the measured rows added.
        const bool atEnd = verticalScrollBar()->value() == verticalScrollBar()->maximum();
        doItemsLayout();
        if (atEnd) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        viewport()->update();
        // One layout has dealt with the other shown rows too, so the search ends at the first
        // estimated one.
        return;
    }
}

// The bound concerns the rows alone; the margins from setVerticalMargins are added on top of it.
int PRListView::contentHeight(int bound) const {
    const QMargins margins = viewportMargins();
    return margins.top() + margins.bottom() + delegate_->rowsHeight(bound);
}

// Rows directly above and below the screen count as shown too, as shownRows widens its range. In a
// hidden list no row does.
bool PRListView::isRowShown(int row) const {
    if (!isVisible()) return false;
    const auto [from, to] = shownRows();
    return row >= from && row <= to;
}

// A row on screen is measured now, since a wrong height would be visible; one off screen waits its
// turn in the queue. Sections are also measured now, because the queue holds pull request keys.
void PRListView::remeasure(int row) {
    if (!isRowShown(row) && !model_->isSection(row)) {
        toMeasure_.push_back(model_->entry(row).pr.key);
        scheduleMeasureSlice();
        return;
    }
    // The recorded height is read before the delegate is asked, so that the two can be compared.
    // Equal heights leave the other rows where they are, and no layout is needed.
    const int before = model_->measure(row).height;
    if (delegate_->rowHeight(row) != before) scheduleDelayedItemsLayout();
}

// Works off a limited number of queued keys per turn, so input and drawing get their turns in
// between. However many heights changed in a slice, one layout is scheduled.
void PRListView::measureSlice() {
    // Cleared first, or scheduleMeasureSlice at the end would take a call to be waiting already
    // and the rest of the queue would stay unmeasured.
    measureScheduled_ = false;
    bool heightChanged = false;
    for (std::size_t measured = 0; measured < rowsMeasuredPerTurn && !toMeasure_.empty(); ++measured) {
        const PRKey key = std::move(toMeasure_.back());
        toMeasure_.pop_back();
        // A row measured meanwhile (a layout of all rows) keeps its height here.
        if (const auto row = rowOf(key)) {
            const int before = model_->measure(*row).height;
            // The delegate is asked on the left of the || on purpose: with the operands swapped,
            // the first changed height would short-circuit the rest and leave later rows of the
            // slice unmeasured.
            heightChanged = delegate_->rowHeight(*row) != before || heightChanged;
        }
    }
    if (heightChanged) scheduleDelayedItemsLayout();
    if (!toMeasure_.empty()) scheduleMeasureSlice();
}

// Takes a point in viewport coordinates. rowOut is emptied first and filled only for a pull
// request row, so whenever the result is not none, the row is set; callers rely on this when they
// dereference it.
PRListView::Part PRListView::partAt(QPoint point, std::optional<int>* rowOut) const {
    const QModelIndex index = indexAt(point);
    if (rowOut) rowOut->reset();
    if (!index.isValid() || model_->isSection(index.row())) return Part::none;
    const int row = index.row();
    if (rowOut) *rowOut = row;
    const QRect content = delegate_->contentRect(visualRect(index), row);
    // The layout's rectangles start at the content's corner: with the content at (16, 40), a click
    // at (20, 50) is looked up at (4, 10).
    const QPoint local = point - content.topLeft();
    const PRRowLayout& l = delegate_->layout(row);
    if (!l.merge.isNull() && l.merge.contains(local)) return Part::merge;
    if (!l.hide.isNull() && l.hide.contains(local)) return Part::hide;
    // Each title line is tested by itself, so the space beside a short line belongs to the row.
    // Where the configuration does not link titles, a click on the title counts as one on the row.
    if (model_->entry(row).configuration.linksTitle) {
        for (const PRRowLayout::TextLine& line : l.titleLines)
            if (line.rect.contains(local)) return Part::title;
    }
    return Part::row;
}

// --- Selection, keyboard and pointer ---

void PRListView::setSelectable(bool selectable) {
    selectable_ = selectable;
}

// The key is kept even when it is not listed; its row then shows as selected once it appears. Only
// the old and the new row are drawn again.
void PRListView::setSelectedKey(std::optional<PRKey> key) {
    if (key == selected_) return;
    const auto before = selected_ ? rowOf(*selected_) : std::nullopt;
    selected_ = std::move(key);
    const auto after = selected_ ? rowOf(*selected_) : std::nullopt;
    if (before) updateRow(*before);
    if (after) updateRow(*after);
    if (QAccessible::isActive()) {
        for (const auto row : {before, after}) {
            if (!row) continue;
            QAccessible::State changed;
            // In this event the flag names the state that changed, not its new value, so it is set
            // for the row that lost the selection as well as for the one that gained it.
            changed.selected = true;
            QAccessibleStateChangeEvent event(this, changed);
            event.setChild(*row);
            QAccessible::updateAccessibility(&event);
        }
    }
}

bool PRListView::isSelectedRow(int row) const {
    return selectable_ && selected_ && model_->rowOf(*selected_) == row;
}

// A section can be the view's current index but has no pull request, so it counts as having no
// current row.
std::optional<PRKey> PRListView::currentKey() const {
    const QModelIndex current = currentIndex();
    if (!current.isValid() || model_->isSection(current.row())) return std::nullopt;
    return model_->entry(current.row()).pr.key;
}

// An empty key and one that is not listed both clear the current row. This does not call
// onCurrentMoved, so an owner can set the row without hearing its own change back; moveTo is the
// way that reports.
void PRListView::setCurrentKey(const std::optional<PRKey>& key) {
    const auto row = key ? rowOf(*key) : std::nullopt;
    if (!row) {
        // Noted before clearing, since afterwards there is no telling which row must be drawn
        // without its mark.
        const QModelIndex before = currentIndex();
        selectionModel()->clearCurrentIndex();
        if (before.isValid()) updateRow(before.row());
        return;
    }
    setCurrentIndex(model_->index(*row));
    scrollTo(model_->index(*row));
    announceCurrent();
}

bool PRListView::isCurrentRow(int row) const {
    return currentIndex().isValid() && currentIndex().row() == row;
}

// Numbers outside the list are ignored, so a row noted before the list shrank can be passed on.
void PRListView::updateRow(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    viewport()->update(visualRect(model_->index(row)));
}

// Both the row left and the row entered are drawn again, because presentation depends on hovering.
// Moves within one row return early and cost no drawing.
void PRListView::setHovered(std::optional<int> row) {
    if (row == hovered_) return;
    const auto before = std::exchange(hovered_, row);
    if (before) updateRow(*before);
    if (hovered_) updateRow(*hovered_);
}

// The list view's own handler is not called, so dragging starts none of Qt's selection or drag
// handling.
void PRListView::mouseMoveEvent(QMouseEvent* event) {
    std::optional<int> row;
    partAt(event->position().toPoint(), &row);
    setHovered(row);
    event->accept();
}

bool PRListView::viewportEvent(QEvent* event) {
    // Once the pointer has left, no move event comes to say so, and the last row would stay
    // highlighted.
    if (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave) setHovered(std::nullopt);
    return QListView::viewportEvent(event);
}

// A press only notes which button it hit; the action waits for mouseReleaseEvent. The list view's
// own handler is left out, so pressing does not move the current row.
void PRListView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    std::optional<int> row;
    const Part part = partAt(event->position().toPoint(), &row);
    setHovered(row);
    if (part == Part::merge || part == Part::hide) {
        pressedRow_ = row;
        pressedPart_ = part;
        updateRow(*row);
    }
    event->accept();
}

void PRListView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    event->accept();
    // Taken and cleared before anything can return, so no path leaves a button looking pressed.
    // The copies are compared further down: pressing merge on row 3 and releasing on merge of row
    // 4 does nothing.
    const auto pressedRow = std::exchange(pressedRow_, std::nullopt);
    const Part pressedPart = std::exchange(pressedPart_, Part::none);
    if (pressedRow) updateRow(*pressedRow);
    std::optional<int> row;
    const QPoint point = event->position().toPoint();
    const Part part = partAt(point, &row);
    // Checked after the pressed state is cleared, and reset in the same step, so exactly one
    // release is swallowed.
    if (std::exchange(releaseEndsDoubleClick_, false)) return;
    const bool hasModifiers = event->modifiers() != Qt::NoModifier;
    // A button acts when it is both pressed and released on.
    if ((part == Part::merge || part == Part::hide) && pressedRow == row && pressedPart == part) {
        const PRKey key = model_->entry(*row).pr.key;
        if (part == Part::merge) {
            runAction(key, RowAction::merge);
        } else {
            const RowInputs& inputs = model_->inputs(*row);
            // One button has three meanings: on another author's pull request it removes, and on
            // one's own it hides or, when already hidden, shows again.
            runAction(key, inputs.isAuthoredByOthers ? RowAction::remove
                           : inputs.isHidden         ? RowAction::unhide
                                                     : RowAction::hide);
        }
        return;
    }
    // A release on a button that was not pressed ends here; otherwise it would run on to the last
    // line and be reported as a click on empty space.
    if (part == Part::merge || part == Part::hide) return;
    if (part == Part::title) {
        openURL(model_->entry(*row).pr);
        return;
    }
    if (part == Part::row) {
        const PRKey key = model_->entry(*row).pr.key;
        // Measured before the row becomes current, as that may scroll the list and move the row
        // from under the click point.
        const QRect content = delegate_->contentRect(visualRect(model_->index(*row)), *row);
        if (selectable_) setCurrentIndex(model_->index(*row));
        if (onRowClicked)
            onRowClicked(key, QPointF(point - content.topLeft()), content.width(), hasModifiers, 1);
        return;
    }
    // Only points on no pull request get here, which includes section rows as well as the space
    // below the list. The point is in viewport coordinates, unlike the one given to onRowClicked.
    if (onEmptyClicked) onEmptyClicked(QPointF(point), hasModifiers);
}

// A double click arrives as press, release, double click, release. The owner thus hears of count 1
// at the first release and of count 2 here, and nothing at the last release.
void PRListView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    event->accept();
    // The second click of a double click is not a click of its own: its release is left out.
    releaseEndsDoubleClick_ = true;
    std::optional<int> row;
    const QPoint point = event->position().toPoint();
    const Part part = partAt(point, &row);
    if (part != Part::row) return;
    const QRect content = delegate_->contentRect(visualRect(model_->index(*row)), *row);
    if (onRowClicked)
        onRowClicked(model_->entry(*row).pr.key, QPointF(point - content.topLeft()), content.width(),
                     event->modifiers() != Qt::NoModifier, 2);
}

// The start itself is not considered, so -1 going down finds the first row and the row count going
// up finds the last. With sections at 0 and 3, going down from 2 gives 4, and going up from 1
// gives nothing.
std::optional<int> PRListView::nextRow(int from, int step) const {
    for (int row = from + step; row >= 0 && row < model_->rowCount(); row += step)
        if (!model_->isSection(row)) return row;
    return std::nullopt;
}

// The path for moves made by the user: it sets the current row and then tells the owner.
void PRListView::moveTo(int row) {
    const PRKey key = model_->entry(row).pr.key;
    setCurrentKey(key);
    if (onCurrentMoved) onCurrentMoved(key);
}

// Returns whether the key was used. On false, keyPressEvent leaves the event unaccepted, so it can
// go on to the parent widget.
bool PRListView::handleKey(QKeyEvent* event) {
    // Arrow keys on the keypad carry this modifier, and without masking it they would be turned
    // away below as modified keys.
    const Qt::KeyboardModifiers held = event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier);
    const auto current = currentKey();
    if (event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && held == Qt::ShiftModifier)) {
        if (current) showContextMenu(*current);
        return true;
    }
    if (held != Qt::NoModifier) return false;
    const int count = model_->rowCount();
    const std::optional<int> at = current ? rowOf(*current) : std::nullopt;
    std::optional<int> target;
    switch (event->key()) {
        case Qt::Key_Down:
            // At the last row the target is the row itself, so the key is still used up and the
            // row is scrolled back into view. With no current row, Down starts at the first one.
            target = at ? nextRow(*at, 1).value_or(*at) : nextRow(-1, 1);
            break;
        case Qt::Key_Up:
            // On the first row the owner may take the key, for example to move focus elsewhere; if
            // it returns false, the current row stays.
            if (at && !nextRow(*at, -1) && onUpFromFirst && onUpFromFirst()) return true;
            target = at ? nextRow(*at, -1).value_or(*at) : nextRow(count, -1);
            break;
        case Qt::Key_Home:
            target = nextRow(-1, 1);
            break;
        case Qt::Key_End:
            target = nextRow(count, -1);
            break;
        case Qt::Key_PageDown:
        case Qt::Key_PageUp: {
            const bool down = event->key() == Qt::Key_PageDown;
            if (!at) {
                target = down ? nextRow(-1, 1) : nextRow(count, -1);
                break;
            }
            const QRect rect = visualRect(model_->index(*at));
            // Moves one viewport height from the top of the current row: with the top at 100 and a
            // height of 600, the row at 700 is the target. The position may lie off screen.
            const int y = down ? rect.top() + viewport()->height() : rect.top() - viewport()->height();
            const QModelIndex landing = indexAt(QPoint(rect.center().x(), y));
            if (landing.isValid()) {
                // A section cannot be current, so the search goes on in the direction of travel.
                target = model_->isSection(landing.row()) ? nextRow(landing.row(), down ? 1 : -1)
                                                          : std::optional(landing.row());
            } else {
                // Past either end of the content there is no row, so the jump stops at the last or
                // first pull request.
                target = down ? nextRow(count, -1) : nextRow(-1, 1);
            }
            break;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (!current || !onActivated) return false;
            onActivated(*current);
            return true;
        case Qt::Key_Escape:
            return onEscape && onEscape();
        default:
            return false;
    }
    // No target is left in a list without pull requests; the key still counts as used.
    if (target) moveTo(*target);
    return true;
}

void PRListView::keyPressEvent(QKeyEvent* event) {
    event->setAccepted(handleKey(event));
}

void PRListView::focusInEvent(QFocusEvent* event) {
    // Not the item view's own: it would make the first row current and so move where the arrows start.
    QAbstractScrollArea::focusInEvent(event);
    // Only Tab brings a current row with it. A click that gives focus must not, as it has its own
    // handling on release.
    if ((event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) &&
        !currentKey()) {
        // Keyboard use starts at the selected row, or at the first when nothing is selected. A
        // selected key that is not listed leaves the list without a current row.
        const auto row = selected_ ? rowOf(*selected_) : nextRow(-1, 1);
        if (row) setCurrentKey(model_->entry(*row).pr.key);
    }
    const QModelIndex current = currentIndex();
    // The row is drawn again on gaining focus here, and on losing it in focusOutEvent, as its look
    // can depend on focus.
    if (current.isValid()) updateRow(current.row());
    announceCurrent();
}

void PRListView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    const QModelIndex current = currentIndex();
    if (current.isValid()) updateRow(current.row());
}

// Tells assistive tools which row has the focus, by row number as the child. Without keyboard
// focus it stays silent, so a current row set by the program does not draw a reader away.
void PRListView::announceCurrent() {
    if (!QAccessible::isActive() || !hasFocus()) return;
    const QModelIndex current = currentIndex();
    if (!current.isValid()) return;
    QAccessibleEvent event(this, QAccessible::Focus);
    event.setChild(current.row());
    QAccessible::updateAccessibility(&event);
}

void PRListView::changeEvent(QEvent* event) {
    QListView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
        // The delegate gets the new fonts before the layout is scheduled, since the heights follow
        // from them.
        delegate_->setFonts(font());
        scheduleDelayedItemsLayout();
    } else if (event->type() == QEvent::LayoutDirectionChange) {
        viewport()->update();
    }
}

void PRListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
}

void PRListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                             const QList<int>& roles) {
    // Not the list view's own, which places every row anew after any change of any row: with ten thousand
    // rows that is most of what a refresh costs. The rows whose content changed are drawn again where they
    // are; one whose height changed has the rows placed anew through `rowHeightMayHaveChanged`. A row off
    // screen has nothing to draw, and finding where it lies would measure it now.
    if (topLeft == bottomRight && topLeft.isValid() && !QAccessible::isActive() && !isRowShown(topLeft.row()))
        return;
    // Changes that span several rows come here even when all are off screen, as does every change
    // while an assistive tool is active.
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

// --- Actions ---

std::shared_ptr<PRActionState> PRListView::actions(const PRKey& key) {
    // The state is made on first use, so only rows that were acted on have one. Its observer waits
    // for a confirmation or a failure and then has attachDialogs build the dialogs.
    auto found = actions_.find(key);
    if (found != actions_.end()) return found->second.state;
    RowActions& actions = actions_[key];
    actions.state = PRActionState::make();
    actions.observer = actions.state->observe([this, key] { attachDialogs(key); });
    return actions.state;
}

void PRListView::attachDialogs(const PRKey& key) {
    auto found = actions_.find(key);
    if (found == actions_.end()) return;
    RowActions& actions = found->second;
    // Does nothing while there is neither a question nor a failure to show, and nothing once the
    // dialogs exist.
    if (actions.dialogs || (!actions.state->isConfirmingMerge() && !actions.state->failure())) return;
    const auto row = rowOf(key);
    // The observer stays registered in this case, so a later change of the state can try again.
    if (!row) return;
    // Zero marks that no observer is registered, which the destructor and forgetUnlisted check
    // before removing one.
    actions.state->removeObserver(std::exchange(actions.observer, 0));
    // The dialogs take the state as it is now and follow it from here on.
    actions.dialogs =
        new PRActionDialogs(model_->appModel().lock(), model_->entry(*row).pr, actions.state, this);
    // The merge is carried out from the dialogs, since runAction goes no further than asking for
    // confirmation.
    actions.dialogs->setMerge(operations_.merge);
}

QMessageBox* PRListView::mergeConfirmation(const PRKey& key) const {
    const auto found = actions_.find(key);
    return found != actions_.end() && found->second.dialogs ? found->second.dialogs->mergeConfirmation()
                                                            : nullptr;
}

QMessageBox* PRListView::failureAlert(const PRKey& key) const {
    const auto found = actions_.find(key);
    return found != actions_.end() && found->second.dialogs ? found->second.dialogs->failureAlert() : nullptr;
}

void PRListView::forgetUnlisted() {
    // A row that leaves the list takes its action state and dialogs with it, as a new row starts afresh.
    for (auto it = actions_.begin(); it != actions_.end();) {
        if (rowOf(it->first)) {
            ++it;
            continue;
        }
        // Others may still hold the shared state, so the observer is taken off before the entry is
        // erased.
        if (it->second.observer) it->second.state->removeObserver(it->second.observer);
        delete it->second.dialogs;
        it = actions_.erase(it);
    }
    // Keys that stayed may have new contents, so their dialogs get the current pull request. For
    // an empty list the range is 0 to -1 and matches nothing.
    followPullRequests(0, model_->rowCount() - 1);
}

void PRListView::followPullRequests(int first, int last) {
    // Goes through the rows with action state rather than the changed rows: a refresh may touch
    // thousands of rows, while few have dialogs.
    for (auto& [key, actions] : actions_) {
        if (!actions.dialogs) continue;
        const auto row = rowOf(key);
        if (row && *row >= first && *row <= last) actions.dialogs->setPullRequest(model_->entry(*row).pr);
    }
}

void PRListView::openURL(const PullRequest& pr) {
    const QUrl url(qs(pr.url.absoluteString()));
    if (operations_.openURL) {
        operations_.openURL(url);
        return;
    }
    LinkOpener::shared().open(url, this);
}

// Lists the same actions as makeContextMenu without building a menu, leaving out dividers and
// plain text. The two read the same sources and must be changed together.
std::vector<PRListView::RowActionItem> PRListView::rowActions(const PRKey& key) const {
    std::vector<RowActionItem> items;
    const auto row = rowOf(key);
    if (!row) return items;
    const PRListEntry& entry = model_->entry(*row);
    const RowInputs& inputs = model_->inputs(*row);
    const RowPresentation p = model_->presentation(*row, false);
    if (p.showsMergeButton) {
        const ActionButtonContent merge = mergeButton(entry.pr, model_->isMerging(*row));
        items.push_back({RowAction::merge, qs(merge.title.empty() ? std::string("Merge") : merge.title),
                         !merge.isDisabled && !merge.showsProgress});
    }
    for (const PRContextMenuEntry& item : contextMenuEntries(
             entry.pr, inputs.isAuthoredByOthers, inputs.isHidden, model_->isUpdatingAutoMerge(key))) {
        if (item.kind != PRContextMenuEntry::Kind::button) continue;
        items.push_back({menuAction(item.action), qs(item.title), !item.isDisabled});
    }
    return items;
}

// The one place where buttons, menu entries and other callers run an action. A function in
// operations_ takes precedence over the app model; with neither, actions that need one do nothing.
void PRListView::runAction(const PRKey& key, RowAction action) {
    const auto row = rowOf(key);
    if (!row) return;
    // A copy, because an action may change the list and with it the entry.
    const PullRequest pr = model_->entry(*row).pr;
    auto model = model_->appModel().lock();
    switch (action) {
        case RowAction::openInBrowser:
            openURL(pr);
            break;
        case RowAction::copyURL:
            QApplication::clipboard()->setText(qs(pr.url.absoluteString()));
            break;
        case RowAction::merge: {
            // Looked at again here, as a menu may have been opened before the merge became
            // unavailable or began.
            const ActionButtonContent merge = mergeButton(pr, model_->isMerging(*row));
            if (merge.isDisabled || merge.showsProgress) break;
            // Only raises the question. The change of state reaches attachDialogs, which makes the
            // dialogs that ask it.
            actions(key)->setConfirmingMerge(true);
            break;
        }
        case RowAction::remove:
            if (operations_.remove)
                actions(key)->remove(pr, operations_.remove);
            else if (model)
                actions(key)->remove(pr, *model);
            break;
        case RowAction::toggleAutoMerge: {
            const bool enable = !pr.autoMergeEnabled;
            if (operations_.setAutoMerge) {
                // Copied into the closure, so the action still works if setOperations replaces the
                // functions meanwhile.
                auto perform = operations_.setAutoMerge;
                actions(key)->setAutoMerge(
                    pr, enable,
                    [perform, enable](const PullRequest& p, PRActionState::ActionCompletion done) {
                        perform(p, enable, std::move(done));
                    });
            } else if (model) {
                actions(key)->setAutoMerge(pr, enable, *model);
            }
            break;
        }
        case RowAction::hide:
            if (operations_.hide)
                operations_.hide(key);
            else if (model && model->store())
                model->store()->hide(key);
            break;
        case RowAction::unhide:
            if (operations_.unhide)
                operations_.unhide(key);
            else if (model && model->store())
                model->store()->unhide(key);
            break;
    }
}

// The entries capture the key and not the row, because the list can change while the menu is open;
// runAction looks the row up again. A key that is not listed gives an empty menu.
QMenu* PRListView::makeContextMenu(const PRKey& key, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("rowContextMenu"));
    const auto row = rowOf(key);
    if (!row) return menu;
    const PRListEntry& entry = model_->entry(*row);
    const RowInputs& inputs = model_->inputs(*row);
    const RowPresentation p = model_->presentation(*row, false);
    // The merge button's action, first, so that the keyboard reaches it through the menu too.
    if (p.showsMergeButton) {
        const ActionButtonContent merge = mergeButton(entry.pr, model_->isMerging(*row));
        // The dots tell that choosing this entry asks for confirmation before anything is merged.
        QAction* action = menu->addAction(qs(merge.title.empty() ? std::string("Merge") : merge.title) +
                                          QStringLiteral("…"));
        action->setObjectName(QStringLiteral("mergeAction"));
        action->setEnabled(!merge.isDisabled && !merge.showsProgress);
        action->setToolTip(qs(merge.help));
        connect(action, &QAction::triggered, this, [this, key] { runAction(key, RowAction::merge); });
        menu->addSeparator();
    }
    for (const PRContextMenuEntry& item : contextMenuEntries(
             entry.pr, inputs.isAuthoredByOthers, inputs.isHidden, model_->isUpdatingAutoMerge(key))) {
        switch (item.kind) {
            case PRContextMenuEntry::Kind::divider:
                menu->addSeparator();
                break;
            case PRContextMenuEntry::Kind::text:
                menu->addAction(qs(item.title))->setEnabled(false);
                break;
            case PRContextMenuEntry::Kind::button: {
                QAction* action = menu->addAction(qs(item.title));
                action->setEnabled(!item.isDisabled);
                const RowAction which = menuAction(item.action);
                connect(action, &QAction::triggered, this, [this, key, which] { runAction(key, which); });
                break;
            }
        }
    }
    return menu;
}

void PRListView::showContextMenu(const PRKey& key) {
    const QRect rect = rowContentRect(key);
    // The pull request may have left the list, and then there is no place to open the menu at.
    if (rect.isNull()) return;
    QMenu* menu = makeContextMenu(key, this);
    // popup returns at once, so the menu has to delete itself when it closes; otherwise each one
    // would stay with the view until the view goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The menu opens at the edge where reading starts, halfway down the row: 40 below the top for
    // a row 80 high.
    const QPoint at = layoutDirection() == Qt::RightToLeft ? rect.topRight() : rect.topLeft();
    menu->popup(viewport()->mapToGlobal(at + QPoint(0, rect.height() / 2)));
    // Opened from the keyboard: on its first entry, which a screen reader then reads out.
    for (QAction* action : menu->actions()) {
        if (action->isEnabled() && !action->isSeparator()) {
            menu->setActiveAction(action);
            break;
        }
    }
}

// A mouse request concerns the row under the pointer, whether or not it is current; a request from
// the keyboard concerns the current row.
void PRListView::contextMenuEvent(QContextMenuEvent* event) {
    std::optional<PRKey> key;
    if (event->reason() == QContextMenuEvent::Mouse) {
        std::optional<int> row;
        partAt(viewport()->mapFrom(this, event->pos()), &row);
        if (row) key = model_->entry(*row).pr.key;
    } else {
        key = currentKey();
    }
    if (!key) {
        // Left to the parent widget, which may have a menu of its own.
        event->ignore();
        return;
    }
    event->accept();
    if (event->reason() != QContextMenuEvent::Mouse) {
        showContextMenu(*key);
        return;
    }
    QMenu* menu = makeContextMenu(*key, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

namespace {

// Without a default label, a compiler can warn when a new action has no case here. Unhide comes
// from the return after the switch.
RowAction menuAction(PRContextMenuEntry::Action action) {
    switch (action) {
        case PRContextMenuEntry::Action::openInBrowser:
            return RowAction::openInBrowser;
        case PRContextMenuEntry::Action::copyURL:
            return RowAction::copyURL;
        case PRContextMenuEntry::Action::remove:
            return RowAction::remove;
        case PRContextMenuEntry::Action::toggleAutoMerge:
            return RowAction::toggleAutoMerge;
        case PRContextMenuEntry::Action::hide:
            return RowAction::hide;
        case PRContextMenuEntry::Action::unhide:
        case PRContextMenuEntry::Action::none:
            break;
    }
    return RowAction::unhide;
}

}  // namespace

}  // namespace tarnwell::ui
