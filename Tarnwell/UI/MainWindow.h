#pragma once

#include <QMainWindow>
#include <filesystem>
#include <memory>

namespace tarnwell {
class AppModel;
}

namespace tarnwell::ui {

class WindowFrameMemory;

// The app's main window, titled "Tarnwell". Closing it only hides it: the app lives on in the tray. Its
// frame is remembered in "main-window-frame.txt" of the data directory, and it counts towards the app's
// presence as a regular app while shown.
class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    static constexpr int defaultWidth = 960;
    static constexpr int defaultHeight = 620;

    MainWindow(std::shared_ptr<AppModel> model, const std::filesystem::path& dataDirectory,
               QWidget* parent = nullptr);

    // Shows the window (again), restored from minimised, raised and focused.
    void present();

    const std::shared_ptr<AppModel>& model() const { return model_; }
    WindowFrameMemory* frameMemory() const { return frameMemory_; }

  private:
    std::shared_ptr<AppModel> model_;
    WindowFrameMemory* frameMemory_;
};

}  // namespace tarnwell::ui
