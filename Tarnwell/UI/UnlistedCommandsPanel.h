#pragma once

#include <QWidget>
#include <memory>

#include "Tarnwell/AppModel/AppModel.h"

namespace tarnwell::ui {

// The commands that are still running although their pull request is in none of the shown lists, so
// that they can still be seen and stopped. Hidden while there are none.
class UnlistedCommandsPanel : public QWidget {
    Q_OBJECT
  public:
    explicit UnlistedCommandsPanel(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~UnlistedCommandsPanel() override;

  private:
    std::weak_ptr<AppModel> model_;
};

}  // namespace tarnwell::ui
