#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "Tarnwell/AppModel/Lists/EmptyStates.h"
#include "Tarnwell/AppModel/State/AppModel.h"

class QLabel;
class QPushButton;

namespace tarnwell::ui {

class BusyIndicator;
class SymbolView;

// What a pull-request list shows in place of its rows: a symbol (a busy indicator while the first load
// runs), a title, an optional description and one action button. It has no margins or stretch of its own
// beyond its layout's defaults: the list placing it sets those, as the window and the popup frame it
// differently.
class PRListEmptyStateView : public QWidget {
    Q_OBJECT
  public:
    // The model is only for the default "Show Hidden" action.
    explicit PRListEmptyStateView(std::weak_ptr<AppModel> model, QWidget* parent = nullptr);

    void setContent(const PRListEmptyStateContent& content);
    // The button's action; unset, it runs `runDefaultAction`.
    std::function<void(PRListEmptyStateContent::Action)> onAction;
    // Opens the settings window, or shows the hidden pull requests of the model's store.
    void runDefaultAction(PRListEmptyStateContent::Action action);

  private:
    std::weak_ptr<AppModel> model_;
    SymbolView* symbol_ = nullptr;
    BusyIndicator* busy_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* description_ = nullptr;
    QPushButton* action_ = nullptr;
    PRListEmptyStateContent::Action actionKind_ = PRListEmptyStateContent::Action::none;
};

}  // namespace tarnwell::ui
