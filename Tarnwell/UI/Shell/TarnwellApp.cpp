/*
 * Tray clicks, popup buttons and router requests meet here and end in `open`, `togglePopup` or the
 * delegate's `requestTermination`. The constructor makes the delegate first, because the windows,
 * the popup and the menu take its model. The `WindowRouter` handler is set last, when the main
 * window and the popup that `open` uses exist. The settings and update windows wait for their
 * first request.
 */
#include "Tarnwell/UI/Shell/TarnwellApp.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QSystemTrayIcon>
#include <utility>

#include "Tarnwell/AppModel/Services/AvatarLoader.h"
#include "Tarnwell/UI/Common/AvatarWidget.h"
#include "Tarnwell/UI/Common/PanelWindow.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "Tarnwell/UI/Settings/SettingsWindow.h"
#include "Tarnwell/UI/Shell/AppMenu.h"
#include "Tarnwell/UI/Shell/MainWindow.h"
#include "Tarnwell/UI/Shell/PopupPlacement.h"
#include "Tarnwell/UI/Shell/TrayIcon.h"
#include "Tarnwell/UI/Shell/TrayPopover.h"
#include "Tarnwell/UI/Update/UpdateWindow.h"

namespace tarnwell::ui {

TarnwellApp::TarnwellApp(const AppDelegate::Paths& paths,
                         decltype(AppModelServices::makeWatchHandler) makeWatchHandler, CLILocator locator,
                         QObject* parent)
    : QObject(parent) {
    auto executor = std::make_shared<QtMainExecutor>();
    delegate_ = new AppDelegate(
        executor,
        [&](std::shared_ptr<MainExecutor> executor, std::function<void()> requestTermination) {
            // The lambda holds references to the constructor's parameters and moves from two of
            // them, so it can serve one call only, made before the constructor returns.
            return AppDelegate::makeProductionModel(std::move(executor), std::move(requestTermination), paths,
                                                    std::move(makeWatchHandler), std::move(locator));
        },
        {}, this);
    delegate_->installSignalHandlers();
    const auto& model = delegate_->model();
    AvatarWidget::setLoader(AvatarLoader::make(AvatarLoader::httpFetch(), AvatarWidget::decode, executor));

    mainWindow_ = std::make_unique<MainWindow>(model, paths.directory);
    appMenu_ = new AppMenu(
        model, [this] { delegate_->requestTermination(); }, mainWindow_.get());
    mainWindow_->menuBar()->addMenu(appMenu_);

    popup_ = std::make_unique<TrayPopover>(model);
    PanelWindow::install(popup_.get(), qs(popoverTitle));
    popup_->onOpenMainWindow = [this] {
        popup_->hide();
        open(WindowRouter::Window::main);
    };
    // Without this callback the popover would go through `WindowRouter` straight to `open`, which
    // does not hide the popup for the settings window.
    popup_->onOpenSettings = [this] {
        popup_->hide();
        open(WindowRouter::Window::settings);
    };
    popup_->onQuit = [this] { delegate_->requestTermination(); };

    trayIcon_ = new TrayIcon(this);
    connect(trayIcon_, &TrayIcon::popupRequested, this, &TarnwellApp::togglePopup);
    connect(trayIcon_, &TrayIcon::openRequested, this, &TarnwellApp::showMainWindow);
    connect(trayIcon_, &TrayIcon::quitRequested, delegate_, &AppDelegate::requestTermination);

    WindowRouter::setHandler([this](WindowRouter::Window window) { open(window); });
}

TarnwellApp::~TarnwellApp() {
    // The handler captures `this` and is held outside this object, so a request after destruction
    // would call into a dead app.
    WindowRouter::setHandler({});
    AvatarWidget::setLoader(nullptr);
}

void TarnwellApp::launch() {
    trayIcon_->show();
    showMainWindow();
}

void TarnwellApp::showMainWindow() {
    // A double click on the tray icon opens the main window after its first click opened the popup.
    popup_->hide();
    mainWindow_->present();
}

void TarnwellApp::open(WindowRouter::Window window) {
    switch (window) {
        case WindowRouter::Window::main:
            showMainWindow();
            return;
        case WindowRouter::Window::update:
            // The window is kept after its first opening, so later requests present the same one
            // again.
            if (!updateWindow_) updateWindow_ = std::make_unique<UpdateWindow>(delegate_->model());
            updateWindow_->present();
            return;
        case WindowRouter::Window::settings:
            if (!settingsWindow_) settingsWindow_ = std::make_unique<SettingsWindow>(delegate_->model());
            settingsWindow_->present();
            return;
    }
}

void TarnwellApp::togglePopup() {
    if (popup_->isVisible()) {
        popup_->hide();
        return;
    }
    // The click on the tray icon that took the focus from the open popup closed it already.
    if (PanelWindow::of(popup_.get())->closedByFocusJustNow()) return;
    QRect anchor = trayIcon_->systemTrayIcon()->geometry();
    // Some tray hosts do not report where the icon is. The popup then opens at the mouse pointer,
    // which is on or near the icon just after a click.
    if (!anchor.isValid()) anchor = QRect(QCursor::pos(), QSize(1, 1));
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    // `screenAt` gives null when the anchor's centre lies on no screen, for instance in a gap
    // between monitors of different sizes.
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    // The order matters from here on: the height limits the list, the list sets the popup's size,
    // and `popupPosition` needs that final size to keep the popup within `available`. Moving first
    // would place it by the size of an earlier opening.
    popup_->setScreenHeight(available.height());
    // Its size, and so its place, depends on the rows.
    popup_->buildRows();
    popup_->adjustSize();
    popup_->move(popupPosition(anchor, popup_->size(), available));
    popup_->show();
    popup_->raise();
    popup_->activateWindow();
}

}  // namespace tarnwell::ui
