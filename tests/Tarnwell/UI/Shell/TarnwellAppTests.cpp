#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenuBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "Tarnwell/UI/Common/PanelWindow.h"
#include "Tarnwell/UI/Settings/SettingsWindow.h"
#include "Tarnwell/UI/Shell/AppMenu.h"
#include "Tarnwell/UI/Shell/MainWindow.h"
#include "Tarnwell/UI/Shell/PopupPlacement.h"
#include "Tarnwell/UI/Shell/TarnwellApp.h"
#include "Tarnwell/UI/Shell/TrayIcon.h"
#include "Tarnwell/UI/Shell/TrayPopover.h"
#include "Tarnwell/UI/Update/UpdateWindow.h"
#include "tests/Tarnwell/UI/support/NoWatchHandler.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

// The whole app on the real model in a temporary data directory, with no forge tools to find.
class TarnwellAppTests : public test::UITest {
  protected:
    TarnwellAppTests() {
        CLILocator noTools;
        noTools.searchPaths = {};
        const AppDelegate::Paths paths{directory.path() / "Tarnwell",
                                       (directory.path() / "Tarnwell" / "tarnwell.sock").string()};
        app = std::make_unique<TarnwellApp>(paths, test::noWatchHandler, noTools);
    }
    ~TarnwellAppTests() override {
        bool ended = false;
        app->delegate().model()->shutdown([&] { ended = true; });
        test::processEventsUntil([&] { return ended; });
    }

    test::TemporaryDirectory directory;
    std::unique_ptr<TarnwellApp> app;
};

TEST_F(TarnwellAppTests, LaunchShowsTheMainWindowOnly) {
    app->launch();
    EXPECT_TRUE(app->mainWindow().isVisible());
    EXPECT_EQ(app->mainWindow().windowTitle(), "Tarnwell");
    EXPECT_FALSE(app->popup().isVisible());

    // Closing it leaves the app to be reached again through the router.
    app->mainWindow().close();
    EXPECT_FALSE(app->mainWindow().isVisible());
    WindowRouter::open(WindowRouter::Window::main);
    EXPECT_TRUE(app->mainWindow().isVisible());
}

TEST_F(TarnwellAppTests, AppMenuPutsTheUpdateCheckDirectlyAfterAbout) {
    const auto menus = app->mainWindow().menuBar()->actions();
    ASSERT_FALSE(menus.empty());
    EXPECT_EQ(menus.front()->menu(), &app->appMenu());
    std::vector<QString> items;
    for (QAction* action : app->appMenu().actions())
        items.push_back(action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(items, (std::vector<QString>{"About Tarnwell", "Check for Updates…", "-", "Settings…", "-",
                                           "Quit Tarnwell"}));
}

// The offscreen platform's theme, like some desktop themes, binds no keys to Quit: the app falls back to
// Ctrl+Q wherever it offers quitting.
TEST_F(TarnwellAppTests, QuitIsCtrlQEvenWhereTheThemeBindsNoKeys) {
    const QKeySequence ctrlQ(Qt::CTRL | Qt::Key_Q);
    auto* quitAction = test::findWidget(&app->mainWindow(), "appMenu")->findChild<QAction*>("quitAction");
    ASSERT_NE(quitAction, nullptr);
    EXPECT_EQ(quitAction->shortcut(), ctrlQ);
    EXPECT_EQ(app->trayIcon().quitAction()->shortcut(), ctrlQ);
    EXPECT_EQ(test::findWidget<QPushButton>(&app->popup(), "quit")->shortcut(), ctrlQ);
}

TEST_F(TarnwellAppTests, DoubleClickOnTheTrayIconOpensTheMainWindow) {
    // The first click of the two opens the popup; the second, as a double click, the main window.
    emit app->trayIcon().systemTrayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(app->popup().isVisible());
    emit app->trayIcon().systemTrayIcon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(app->mainWindow().isVisible());
    EXPECT_FALSE(app->popup().isVisible());
}

TEST_F(TarnwellAppTests, SettingsAndUpdateWindowsOpenOnRequestAndShareTheModel) {
    app->launch();
    EXPECT_EQ(app->updateWindow(), nullptr);
    EXPECT_EQ(app->settingsWindow(), nullptr);

    app->appMenu().settingsAction()->trigger();
    ASSERT_NE(app->settingsWindow(), nullptr);
    EXPECT_TRUE(app->settingsWindow()->isVisible());
    const auto& model = app->delegate().model();
    const std::size_t sources = model->settings().sources.size();
    test::findWidget<QPushButton>(app->settingsWindow(), "addSource")->click();
    EXPECT_EQ(model->settings().sources.size(), sources + 1);

    WindowRouter::open(WindowRouter::Window::update);
    ASSERT_NE(app->updateWindow(), nullptr);
    EXPECT_TRUE(app->updateWindow()->isVisible());
    EXPECT_EQ(app->updateWindow()->windowTitle(), "Software Update");
}

TEST_F(TarnwellAppTests, PopupTogglesAndItsButtonOpensTheMainWindow) {
    app->togglePopup();
    EXPECT_TRUE(app->popup().isVisible());
    // A panel, not a Qt popup, so that assistive technology finds it.
    EXPECT_NE(PanelWindow::of(&app->popup()), nullptr);
    EXPECT_NE(app->popup().windowType(), Qt::Popup);
    test::findWidget<QPushButton>(&app->popup(), "openMainWindow")->click();
    EXPECT_FALSE(app->popup().isVisible());
    EXPECT_TRUE(app->mainWindow().isVisible());

    app->togglePopup();
    app->togglePopup();
    EXPECT_FALSE(app->popup().isVisible());
}

TEST(PopupPlacement, StaysOnScreenBesideTheIcon) {
    const QRect screen(0, 0, 1000, 800);
    const QSize popup(500, 400);
    struct Case {
        const char* name;
        QRect icon;
        QPoint expected;
    };
    const std::vector<Case> cases = {
        {"top bar, centred under the icon", QRect(400, 0, 20, 20), QPoint(160, 24)},
        {"top right corner, pushed left", QRect(980, 0, 20, 20), QPoint(500, 24)},
        {"bottom panel, above the icon", QRect(20, 780, 20, 20), QPoint(0, 376)},
    };
    for (const auto& c : cases) EXPECT_EQ(popupPosition(c.icon, popup, screen), c.expected) << c.name;
    // Larger than the screen: the top-left corner stays visible.
    EXPECT_EQ(popupPosition(QRect(400, 0, 20, 20), QSize(1200, 900), screen), QPoint(0, 0));
}

// The tray icon is drawn for the panel, whose colour the app's palette does not tell: without word from the
// tray host it reads on a dark panel and on a light one alike; with it, it takes the host's colour.
TEST(TrayIconTests, PanelIconReadsOnAnyPanelAndTakesTheHostsColour) {
    test::application();
    const QPixmap fallback = TrayIcon::panelIcon(std::nullopt).pixmap(QSize(22, 22));
    const QImage image = fallback.toImage();
    for (const QColor& panel :
         {QColor(0x20, 0x20, 0x20), QColor(0xF2, 0xF2, 0xF2), QColor(0x3C, 0x5A, 0x99)}) {
        double best = 1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() < 200) continue;
                best = std::max(best, test::contrastRatio(pixel, panel));
            }
        EXPECT_GE(best, 4.5) << panel.name().toStdString();
    }
    // The app's palette has no say.
    const QPalette original = QApplication::palette();
    QApplication::setPalette(test::darkPalette());
    EXPECT_EQ(TrayIcon::panelIcon(std::nullopt).pixmap(QSize(22, 22)).toImage(), image);
    QApplication::setPalette(original);

    const QColor announced(0xE0, 0x40, 0x40);
    EXPECT_EQ(test::symbolColorOn(TrayIcon::panelIcon(announced).pixmap(QSize(24, 24)), Qt::black).rgb(),
              announced.rgb());
}

}  // namespace
}  // namespace tarnwell::ui
