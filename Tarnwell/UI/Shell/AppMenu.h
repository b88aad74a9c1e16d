#pragma once

#include <QMenu>
#include <functional>
#include <memory>

#include "Tarnwell/AppModel/State/AppModel.h"

namespace tarnwell::ui {

// The application menu of the main window's menu bar: "About Tarnwell", directly followed by
// "Check for Updates…", then "Settings…" and "Quit Tarnwell".
class AppMenu : public QMenu {
    Q_OBJECT
  public:
    AppMenu(std::shared_ptr<AppModel> model, std::function<void()> quit, QWidget* parent = nullptr);

    QAction* settingsAction() const { return settings_; }

  private:
    void showAbout();

    std::weak_ptr<AppModel> model_;
    QAction* settings_;
};

}  // namespace tarnwell::ui
