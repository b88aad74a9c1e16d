#pragma once

#include <QAction>
#include <memory>

#include "Tarnwell/AppModel/AppModel.h"

namespace tarnwell::ui {

// "Check for Updates…": asks the update controller for a check the user started and opens the update
// window. The app menu's item; the settings window's button triggers the same action.
class CheckForUpdatesButton : public QAction {
    Q_OBJECT
  public:
    explicit CheckForUpdatesButton(std::shared_ptr<AppModel> model, QObject* parent = nullptr);
    ~CheckForUpdatesButton() override;

  private:
    std::weak_ptr<AppModel> model_;
};

}  // namespace tarnwell::ui
