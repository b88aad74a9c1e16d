#include <gtest/gtest.h>

#include <QScreen>
#include <functional>
#include <memory>

#include "DesktopApp.h"
#include "Tarnwell/AppModel/Lists/PopoverPresentation.h"
#include "Tarnwell/UI/Common/PanelWindow.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "Tarnwell/UI/Lists/AddPullRequestButton.h"
#include "Tarnwell/UI/Lists/AddPullRequestForm.h"
#include "Tarnwell/UI/Settings/SettingsWindow.h"
#include "Tarnwell/UI/Shell/MainWindow.h"
#include "Tarnwell/UI/Shell/TrayPopover.h"
#include "Tarnwell/UI/Update/UpdateWindow.h"
#include "TextFit.h"

namespace tarnwell::ui::test {
namespace {

// Every window and popup under the looks a user may set, as the user sees it on the screen: no text is
// cut without an ellipsis and the window fits a 1366×768 screen (the popups: at ratio 1). Each leaves a
// screenshot in <build>/screenshots/desktop.
enum class Surface { mainWindow, detailPane, trayPopup, addPopover, settings, update };

struct Case {
    Surface surface;
    Look look;
};

std::string surfaceName(Surface surface) {
    switch (surface) {
        case Surface::mainWindow:
            return "MainWindow";
        case Surface::detailPane:
            return "DetailPane";
        case Surface::trayPopup:
            return "TrayPopup";
        case Surface::addPopover:
            return "AddPopover";
        case Surface::settings:
            return "Settings";
        case Surface::update:
            return "Update";
    }
    return "?";
}

std::vector<Case> cases() {
    const std::vector<Look> looks = {{false, 0, false}, {true, 0, false}, {false, 15, false},
                                     {true, 15, false}, {false, 0, true}, {true, 15, true}};
    std::vector<Case> all;
    for (Surface surface : {Surface::mainWindow, Surface::detailPane, Surface::trayPopup, Surface::addPopover,
                            Surface::settings, Surface::update}) {
        for (const Look& look : looks) all.push_back({surface, look});
    }
    return all;
}

class WindowLookTests : public DesktopAppTest, public ::testing::WithParamInterface<Case> {
  protected:
    // Builds the surface under the look, shows it as the app does and returns the window to look at.
    QWidget* present(Surface surface) {
        switch (surface) {
            case Surface::mainWindow:
            case Surface::detailPane:
            case Surface::addPopover: {
                auto window = std::make_unique<MainWindow>(model, dataDirectory());
                window->present();
                showAndWait(window.get());
                QWidget* shown = window.get();
                if (surface == Surface::detailPane) {
                    window->setSelection(open.front().key);
                    const bool detail = processEventsUntil([&] { return window->detailView() != nullptr; });
                    EXPECT_TRUE(detail) << "no detail pane";
                } else if (surface == Surface::addPopover) {
                    AddPullRequestForm* form = window->findChild<AddPullRequestButton*>()->present();
                    shown = form->window();
                    showAndWait(shown);
                }
                windows_.push_back(std::move(window));
                return shown;
            }
            case Surface::trayPopup: {
                auto popup = std::make_unique<TrayPopover>(model);
                PanelWindow::install(popup.get(), qs(popoverTitle));
                popup->buildRows();
                showAndWait(popup.get());
                windows_.push_back(std::move(popup));
                break;
            }
            case Surface::settings: {
                auto window = std::make_unique<SettingsWindow>(model);
                window->present();
                showAndWait(window.get());
                windows_.push_back(std::move(window));
                break;
            }
            case Surface::update: {
                auto window = std::make_unique<UpdateWindow>(model);
                window->present();
                showAndWait(window.get());
                windows_.push_back(std::move(window));
                break;
            }
        }
        return windows_.back().get();
    }

    void TearDown() override {
        windows_.clear();
        DesktopAppTest::TearDown();
    }

    std::vector<std::unique_ptr<QWidget>> windows_;
};

TEST_P(WindowLookTests, ShowsEveryTextWholeAndFitsTheScreen) {
    const Case& tested = GetParam();
    applyLook(tested.look);
    QWidget* window = present(tested.surface);
    // Late layouts (the detail pane, an opened popover) settle before the picture is taken.
    waitForPaint(window);
    saveScreen(window, surfaceName(tested.surface) + "-" + tested.look.name() + "-" + ratioName());
    for (const std::string& cut : cutTexts(window)) ADD_FAILURE() << "cut: " << cut;
    // The windows must fit at every ratio. A 1366×768 screen at 2 is 683×384 points, less than the main
    // window's smallest size (720×420, more for the detail pane at 15 points): there it opens at that size,
    // no larger, starting on the screen. The popups and the update window are placed and sized by other
    // rules.
    const bool mainWindow = tested.surface == Surface::mainWindow || tested.surface == Surface::detailPane;
    if (deviceRatio() == 1.0 || tested.surface == Surface::settings || mainWindow) {
        const std::string why = misfit(window, mainWindow);
        EXPECT_TRUE(why.empty()) << why;
    }
}

// A main window whose frame was remembered on a larger screen, past this one's corner, opens on this screen.
class MainWindowPlacementTests : public DesktopAppTest {};

TEST_F(MainWindowPlacementTests, FramePastTheScreenOpensOnIt) {
    MainWindow window(model, dataDirectory());
    const QRect free = window.screen()->availableGeometry();
    window.move(free.right() - 100, free.bottom() - 100);
    window.present();
    showAndWait(&window);
    const std::string why = misfit(&window, true);
    EXPECT_TRUE(why.empty()) << why;
}

INSTANTIATE_TEST_SUITE_P(Looks, WindowLookTests, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name =
                                 surfaceName(info.param.surface) + "_" + info.param.look.name();
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace tarnwell::ui::test
