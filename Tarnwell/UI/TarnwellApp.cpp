/*
 * Builds the app's parts in dependency order: the delegate with its model, the main window on that
 * model, then the tray icon, whose signals lead back to the first two.
 */
#include "Tarnwell/UI/TarnwellApp.h"

#include <utility>

#include "Tarnwell/UI/MainWindow.h"
#include "Tarnwell/UI/TrayIcon.h"

namespace tarnwell::ui {

TarnwellApp::TarnwellApp(const AppDelegate::Paths& paths,
                         decltype(AppModelServices::makeWatchHandler) makeWatchHandler, QObject* parent)
    : QObject(parent) {
    delegate_ = new AppDelegate(
        std::make_shared<QtMainExecutor>(),
        [&paths, &makeWatchHandler](std::shared_ptr<MainExecutor> executor,
                                    std::function<void()> requestTermination) {
            return AppDelegate::makeProductionModel(std::move(executor), std::move(requestTermination), paths,
                                                    std::move(makeWatchHandler));
        },
        {}, this);
    delegate_->installSignalHandlers();
    mainWindow_ = std::make_unique<MainWindow>(delegate_->model(), paths.directory);
    trayIcon_ = new TrayIcon(this);
    connect(trayIcon_, &TrayIcon::openRequested, this, &TarnwellApp::showMainWindow);
    connect(trayIcon_, &TrayIcon::quitRequested, delegate_, &AppDelegate::requestTermination);
}

// Defined here because unique_ptr needs the complete MainWindow; the window is destroyed before
// QObject deletes the child delegate.
TarnwellApp::~TarnwellApp() = default;

void TarnwellApp::launch() {
    trayIcon_->show();
    showMainWindow();
}

void TarnwellApp::showMainWindow() {
    mainWindow_->present();
}

}  // namespace tarnwell::ui
