#pragma once

#include <QToolButton>
#include <functional>
#include <memory>

#include "Tarnwell/AppModel/State/AppModel.h"
#include "TarnwellCore/Model/PRSortOrder.h"

class QMenu;

namespace tarnwell::ui {

// The toolbar's "Sort" menu: the order of the main window's list, read from and written to the settings.
class SidebarSortMenu : public QToolButton {
    Q_OBJECT
  public:
    // With a model the choice is the settings' `sidebarSort` and a pick updates the settings.
    explicit SidebarSortMenu(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~SidebarSortMenu() override;

    PRSortOrder current() const { return current_; }
    // Runs after a pick, besides the settings update.
    std::function<void(PRSortOrder)> onChosen;
    // Rebuilds the entries from the current choice.
    void rebuild();

  private:
    void choose(PRSortOrder order);

    std::weak_ptr<AppModel> model_;
    AppModel::ObserverID observer_ = 0;
    PRSortOrder current_ = PRSortOrder::updated;
    QMenu* menu_ = nullptr;
};

}  // namespace tarnwell::ui
