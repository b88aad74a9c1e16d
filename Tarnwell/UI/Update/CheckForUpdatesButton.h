#pragma once

#include <QAction>
#include <memory>

#include "Tarnwell/AppModel/State/AppModel.h"

namespace tarnwell::ui {

// "Check for Updates…": opens the update window and asks the update controller for a check the user
// started. The app menu's item; the settings window's button triggers the same action. Never disabled: a
// build that cannot update still opens the window, which says so, and its check does nothing.
class CheckForUpdatesButton : public QAction {
    Q_OBJECT
  public:
    explicit CheckForUpdatesButton(std::shared_ptr<AppModel> model, QObject* parent = nullptr);
    ~CheckForUpdatesButton() override;

    // What triggering does.
    void action();

  private:
    std::weak_ptr<AppModel> model_;
};

}  // namespace tarnwell::ui
