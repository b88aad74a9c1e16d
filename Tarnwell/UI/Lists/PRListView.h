#pragma once

#include <QListView>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Tarnwell/AppModel/Detail/PRActionRules.h"
#include "Tarnwell/AppModel/Detail/PRActionState.h"
#include "Tarnwell/UI/Lists/PRListModel.h"
#include "Tarnwell/UI/Lists/PRRowDelegate.h"

class QMenu;
class QMessageBox;

namespace tarnwell::ui {

class PRActionDialogs;

// A list of pull-request rows over a `PRListModel`, drawn by a `PRRowDelegate`: one widget for the whole
// list, so only the rows on screen cost drawing time and a row costs no widgets. The view follows the
// pointer (hover highlight, the hide button), finds the row's buttons and linked title under a click, runs
// the row's actions with their confirmation and failure dialogs, and offers the row's context menu from the
// mouse and from the keyboard. It is one stop of the Tab chain; the arrows, Home, End and the page keys move
// between rows.
class PRListView : public QListView {
    Q_OBJECT
  public:
    // What the row's buttons and menu do. Unset entries fall back to the app model's own operations.
    struct Operations {
        PRActionState::Perform merge;
        std::function<void(const PullRequest&, bool enabled, PRActionState::ActionCompletion)> setAutoMerge;
        PRActionState::Perform remove;
        std::function<void(const PRKey&)> hide;
        std::function<void(const PRKey&)> unhide;
        std::function<void(const QUrl&)> openURL;
    };

    // Something a row offers: its buttons and the entries of its menu, by name, for the keyboard and for
    // assistive technology.
    enum class RowAction { openInBrowser, copyURL, merge, hide, unhide, remove, toggleAutoMerge };
    struct RowActionItem {
        RowAction action;
        QString name;
        bool enabled = true;
    };

    // The parts of a row a click can land on.
    enum class Part { none, row, merge, hide, title };

    explicit PRListView(std::shared_ptr<AppModel> model = nullptr, QWidget* parent = nullptr);
    ~PRListView() override;

    PRListModel* listModel() const { return model_; }
    PRRowDelegate* rowDelegate() const { return delegate_; }
    void setOperations(Operations operations);

    // --- Rows ---
    std::optional<int> rowOf(const PRKey& key) const { return model_->rowOf(key); }
    // The row's rect in the viewport; empty for a key the list does not show.
    QRect rowRect(const PRKey& key) const;
    // The layout as the row is drawn now; the rects are relative to `rowContentRect`.
    const PRRowLayout& rowLayout(const PRKey& key) const;
    QRect rowContentRect(const PRKey& key) const;
    // Where the row's background, divider and focus ring lie: its content with room for the ring.
    QRect rowCardRect(const PRKey& key) const;
    RowPresentation presentation(const PRKey& key) const;
    // The part of a row at a point of the viewport.
    Part partAt(QPoint viewportPoint, std::optional<int>* row = nullptr) const;
    // The height of all rows together, with the room above and below them; with a bound, only as far as
    // needed to tell that it passes the bound.
    int contentHeight(int bound = std::numeric_limits<int>::max()) const;
    // Rows whose content changed while off screen, or that were placed at an estimated height, wait to be
    // measured, a slice per turn of the event loop.
    bool hasRowsToMeasure() const { return !toMeasure_.empty(); }
    // A row placed at an estimate turned out to have another height: the rows are placed again on the next
    // turn.
    void rowPlacementChanged();
    // Draws again the rows on screen whose drawing changed with the time alone (their relative dates); the
    // others keep what was drawn.
    void updateRowsShowingTime();
    // Room above the first row and below the last.
    void setVerticalMargins(int top, int bottom);
    // How many times every row was placed anew (a size hint asked of each): a refresh that changes no row's
    // height, and no row's place, places none.
    int itemsLayouts() const { return itemsLayouts_; }
    void doItemsLayout() override;

    // --- Selection, keyboard and pointer ---
    // The main window's list marks one selected row; the popup's marks none.
    void setSelectable(bool selectable);
    bool isSelectable() const { return selectable_; }
    void setSelectedKey(std::optional<PRKey> key);
    bool isSelectedRow(int row) const;
    // The row the keyboard is on, drawn with a focus ring while the list has the focus.
    std::optional<PRKey> currentKey() const;
    void setCurrentKey(const std::optional<PRKey>& key);
    bool isCurrentRow(int row) const;
    std::optional<int> hoveredRow() const { return hovered_; }
    // A pressed button is drawn pressed until the release.
    bool isPressed(int row, Part part) const { return pressedRow_ == row && pressedPart_ == part; }

    // A click on a row away from its buttons (and its linked title): the row, the point in the row, the
    // row's width, whether a modifier was held and the click count (2 for the second click of a double one).
    std::function<void(const PRKey&, QPointF pointInRow, double rowWidth, bool hasModifiers, int clickCount)>
        onRowClicked;
    // A click below the last row.
    std::function<void(QPointF point, bool hasModifiers)> onEmptyClicked;
    // The keyboard moved to another row (none: Escape cleared it).
    std::function<void(const std::optional<PRKey>&)> onCurrentMoved;
    // Escape; true when the list used it.
    std::function<bool()> onEscape;
    // Up on the first row; true when something took the focus.
    std::function<bool()> onUpFromFirst;
    // Return on a row: the popup opens the pull request.
    std::function<void(const PRKey&)> onActivated;

    // The list's keys, as the list itself takes them when it has the focus; false for a key it leaves to
    // its parents.
    bool handleKey(QKeyEvent* event);

    // --- Actions ---
    std::vector<RowActionItem> rowActions(const PRKey& key) const;
    void runAction(const PRKey& key, RowAction action);
    // The action state of a row, made when first asked for; it stays while the row is listed.
    std::shared_ptr<PRActionState> actions(const PRKey& key);
    QMessageBox* mergeConfirmation(const PRKey& key) const;
    QMessageBox* failureAlert(const PRKey& key) const;
    // The row's context menu as it would show; the caller owns it.
    QMenu* makeContextMenu(const PRKey& key, QWidget* parent = nullptr);
    // Opens the row's context menu at the row, as the menu key does.
    void showContextMenu(const PRKey& key);

    void openURL(const PullRequest& pr);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;

  private:
    struct RowActions {
        std::shared_ptr<PRActionState> state;
        PRActionDialogs* dialogs = nullptr;
        PRActionState::ObserverID observer = 0;
    };
    void setHovered(std::optional<int> row);
    void updateRow(int row);
    void moveTo(int row);
    std::optional<int> nextRow(int from, int step) const;
    void attachDialogs(const PRKey& key);
    void forgetUnlisted();
    void followPullRequests(int first, int last);
    // The first and last rows on screen, with one row more at either end (which may lie past the list).
    std::pair<int, int> shownRows() const;
    // Whether the row lies on screen, or next to it.
    bool isRowShown(int row) const;
    // A row whose content changed: measured now if it shows, else on a later turn; the rows are placed anew
    // when a height changed.
    void remeasure(int row);
    void measureSlice();
    void scheduleMeasureSlice();
    // Rows on screen placed at an estimated height are measured, and the rows placed again.
    void placeShownRowsExactly();
    void announceCurrent();

    PRListModel* model_;
    PRRowDelegate* delegate_;
    Operations operations_;
    bool selectable_ = false;
    std::optional<PRKey> selected_;
    std::optional<int> hovered_;
    std::optional<int> pressedRow_;
    Part pressedPart_ = Part::none;
    bool releaseEndsDoubleClick_ = false;
    int itemsLayouts_ = 0;
    std::vector<PRKey> toMeasure_;
    bool measureScheduled_ = false;
    // Enough to keep a slice to a few milliseconds.
    static constexpr std::size_t rowsMeasuredPerTurn = 100;
    std::map<PRKey, RowActions> actions_;
};

}  // namespace tarnwell::ui
