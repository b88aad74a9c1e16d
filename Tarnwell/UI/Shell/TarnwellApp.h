#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include "Tarnwell/UI/Shell/AppDelegate.h"
#include "Tarnwell/UI/Shell/WindowRouter.h"

namespace tarnwell::ui {

class AppMenu;
class MainWindow;
class SettingsWindow;
class TrayIcon;
class TrayPopover;
class UpdateWindow;

// The top of the app: the delegate with the one app model, and every scene sharing that model — the tray
// icon with its popup, the main window (with the app menu), the update window and the settings window.
// The main window opens at launch; closing windows leaves the app running until a quit request.
class TarnwellApp : public QObject {
    Q_OBJECT

  public:
    // `locator` finds the forge tools; its default searches the usual places.
    TarnwellApp(const AppDelegate::Paths& paths,
                decltype(AppModelServices::makeWatchHandler) makeWatchHandler, CLILocator locator = {},
                QObject* parent = nullptr);
    ~TarnwellApp() override;

    // Shows the tray icon and the main window.
    void launch();
    void showMainWindow();
    // Opens a scene by name; what `WindowRouter` calls.
    void open(WindowRouter::Window window);
    // Shows the tray popup at the tray icon, or hides it when it is showing.
    void togglePopup();

    AppDelegate& delegate() const { return *delegate_; }
    MainWindow& mainWindow() const { return *mainWindow_; }
    TrayIcon& trayIcon() const { return *trayIcon_; }
    TrayPopover& popup() const { return *popup_; }
    AppMenu& appMenu() const { return *appMenu_; }
    // Made when first opened.
    SettingsWindow* settingsWindow() const { return settingsWindow_.get(); }
    UpdateWindow* updateWindow() const { return updateWindow_.get(); }

  private:
    AppDelegate* delegate_;
    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<TrayPopover> popup_;
    std::unique_ptr<SettingsWindow> settingsWindow_;
    std::unique_ptr<UpdateWindow> updateWindow_;
    AppMenu* appMenu_;
    TrayIcon* trayIcon_;
};

}  // namespace tarnwell::ui
