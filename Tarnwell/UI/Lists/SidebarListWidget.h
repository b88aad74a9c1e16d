#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "Tarnwell/AppModel/Lists/EmptyStates.h"
#include "Tarnwell/AppModel/Lists/SidebarRules.h"
#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/AppModel/State/AppModel.h"
#include "Tarnwell/UI/Common/ListStoreFollower.h"
#include "Tarnwell/UI/Lists/PRListModel.h"
#include "TarnwellCore/Model/PRKey.h"

namespace tarnwell::ui {

class PRListEmptyStateView;
class PRListView;

// The main window's pull-request list: the open pull requests, then the recently merged or closed ones,
// or the empty state in their place (the window places the banners above it). Rows are keyed by their pull
// request, so a refresh keeps the hover and action state of the rows it keeps and redraws only the rows that
// changed. It owns no selection rules of its own: clicks go through `reclickTarget` and `clearsSelection`.
class SidebarListWidget : public QWidget {
    Q_OBJECT
  public:
    // The list follows the model's store and its sort order.
    explicit SidebarListWidget(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~SidebarListWidget() override;

    // Reads everything from the model's store anew.
    void reload();

    const std::optional<PRKey>& selection() const { return selection_; }
    // Programmatic: no callback.
    void setSelection(std::optional<PRKey> selection);
    std::function<void(const std::optional<PRKey>&)> onSelectionChanged;
    // The empty state's button; unset, it opens the settings window or shows the hidden pull requests.
    std::function<void(PRListEmptyStateContent::Action)> onEmptyStateAction;

    // The rows, with their model and delegate.
    PRListView* view() const { return view_; }
    // Keys in display order: the open ones, then the recent ones.
    std::vector<PRKey> keys() const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Without a change that rows show, only the empty state is brought up to date.
    void reload(bool rowsMayHaveChanged);
    // The row the keyboard is on, and its place among the listed keys.
    struct KeyboardRow {
        std::optional<PRKey> key;
        std::optional<std::size_t> place;
    };
    KeyboardRow keyboardRow() const;
    void showRows(bool showsEmptyState, const PRListEmptyStateContent& emptyState, const KeyboardRow& before);
    void handleClick(std::optional<int> rowIndex, double x, double rowRightEdge, bool hasModifiers,
                     int clickCount = 1);
    // Selects as the user did: the window hears of it.
    void changeSelection(std::optional<PRKey> selection);

    std::weak_ptr<AppModel> model_;
    AppModel::ObserverID observer_ = 0;
    // The store the list follows; replaced with the model's store.
    ListStoreFollower storeFollower_{this, ListStoreFollower::RowsTag{},
                                     [this](bool rowsMayHaveChanged) { reload(rowsMayHaveChanged); }};
    std::optional<PRKey> selection_;
    // The rows' keys in order, taken anew when first asked after rows came, went or moved: a long first
    // listing changes the rows every turn, and a copy of every key each time would cost by the whole list.
    const std::vector<PRKey>& order() const;
    mutable std::vector<PRKey> order_;
    mutable std::uint64_t orderArrangement_ = 0;
    // The records handed to the rows, kept with their capacity: a long listing hands them over every turn.
    std::vector<PRListRecord> records_;

    PRListView* view_ = nullptr;
    PRListEmptyStateView* emptyState_ = nullptr;
};

}  // namespace tarnwell::ui
