#include <gtest/gtest.h>

#include <QMenuBar>
#include <QPushButton>
#include <filesystem>
#include <vector>

#include "Tarnwell/UI/Settings/SettingsWindow.h"
#include "Tarnwell/UI/Shell/AppMenu.h"
#include "Tarnwell/UI/Shell/MainWindow.h"
#include "Tarnwell/UI/Shell/PopupPlacement.h"
#include "Tarnwell/UI/Shell/TarnwellApp.h"
#include "Tarnwell/UI/Shell/TrayPopover.h"
#include "Tarnwell/UI/Update/UpdateWindow.h"
#include "support/NoWatchHandler.h"
#include "support/UITest.h"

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
    EXPECT_TRUE(app->popup().windowFlags().testFlag(Qt::Popup));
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

}  // namespace
}  // namespace tarnwell::ui
