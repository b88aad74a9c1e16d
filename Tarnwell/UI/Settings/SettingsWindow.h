#pragma once

#include <QWidget>
#include <chrono>
#include <memory>

#include "Tarnwell/AppModel/State/AppModel.h"
#include "Tarnwell/UI/Settings/CopyableCommand.h"

namespace tarnwell::ui {

class SettingsView;

// The settings window, "Tarnwell Settings": the settings form, sized for its content within the screen.
// Escape or Ctrl+W closes it. Closing it only hides it;
// it counts towards the app's presence as a regular app while shown.
class SettingsWindow : public QWidget {
    Q_OBJECT
  public:
    explicit SettingsWindow(
        std::shared_ptr<AppModel> model, QWidget* parent = nullptr,
        std::chrono::milliseconds copiedDuration = CopyableCommand::defaultCopiedDuration);

    // Shows the window (again), restored from minimised, raised and focused.
    void present();

    SettingsView* view() const { return view_; }

  private:
    SettingsView* view_ = nullptr;
};

}  // namespace tarnwell::ui
