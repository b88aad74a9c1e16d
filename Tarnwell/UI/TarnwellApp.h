#pragma once

#include <QObject>
#include <memory>

#include "Tarnwell/UI/AppDelegate.h"

namespace tarnwell::ui {

class MainWindow;
class TrayIcon;

// The top of the app: the delegate with the one app model, the tray icon and the main window, which all
// share that model. The main window opens at launch; closing it leaves the app running until a quit request.
class TarnwellApp : public QObject {
    Q_OBJECT

  public:
    TarnwellApp(const AppDelegate::Paths& paths,
                decltype(AppModelServices::makeWatchHandler) makeWatchHandler, QObject* parent = nullptr);
    ~TarnwellApp() override;

    // Shows the tray icon and the main window.
    void launch();
    void showMainWindow();

    AppDelegate& delegate() const { return *delegate_; }
    MainWindow& mainWindow() const { return *mainWindow_; }
    TrayIcon& trayIcon() const { return *trayIcon_; }

  private:
    AppDelegate* delegate_;
    std::unique_ptr<MainWindow> mainWindow_;
    TrayIcon* trayIcon_;
};

}  // namespace tarnwell::ui
