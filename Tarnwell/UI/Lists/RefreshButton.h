#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "Tarnwell/AppModel/State/AppModel.h"
#include "Tarnwell/UI/Common/ListStoreFollower.h"

class QToolButton;

namespace tarnwell::ui {

class BusyIndicator;

// Starts a refresh of the list store (Ctrl+R while its window is active) and shows a busy indicator in its
// place while one runs; both take the same minimum width, and the control the button's height, so the
// control keeps its size when it switches.
class RefreshButton : public QWidget {
    Q_OBJECT
  public:
    static constexpr int minimumControlWidth = 20;

    // With a model it follows the store's refreshing state and a press refreshes the model's store.
    explicit RefreshButton(std::shared_ptr<AppModel> model = nullptr, QWidget* parent = nullptr);

    bool isRefreshing() const { return isRefreshing_; }
    // Without a model: what the control shows.
    void setRefreshing(bool isRefreshing);
    // Runs after every press, once the press has started its work.
    std::function<void()> onPressed;

    // Draws the button's symbol `side` pixels square and fits the control's size to the button again.
    void setSymbolSide(int side);

    // The button itself (hidden while refreshing).
    QToolButton* button() const { return button_; }
    // Presses the button as the user would.
    void press();

  private:
    // What a press does: refreshes the model's current store, and once more after a refresh that was
    // already running, so the result reflects the state after the press.
    void refreshStore();
    void reload();
    // Both faces and the control take the button's width, at least the minimum; the control takes the
    // button's height.
    void fitSize();

    std::weak_ptr<AppModel> model_;
    ListStoreFollower storeFollower_{this, [this] { reload(); }};
    bool isRefreshing_ = false;
    QToolButton* button_ = nullptr;
    BusyIndicator* progress_ = nullptr;
};

}  // namespace tarnwell::ui
