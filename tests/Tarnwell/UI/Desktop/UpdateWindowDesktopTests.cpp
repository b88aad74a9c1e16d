#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest/QTest>
#include <memory>

#include "AccessibilityTree.h"
#include "DesktopSession.h"
#include "ScreenContrast.h"
#include "TabOrder.h"
#include "Tarnwell/AppModel/Services/AppModelServices.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Shell/QtMainExecutor.h"
#include "Tarnwell/UI/Shell/WindowRouter.h"
#include "Tarnwell/UI/Update/CheckForUpdatesButton.h"
#include "Tarnwell/UI/Update/ReleaseNotesBox.h"
#include "Tarnwell/UI/Update/UpdateView.h"
#include "Tarnwell/UI/Update/UpdateWindow.h"
#include "tests/Tarnwell/UI/support/NoWatchHandler.h"
#include "tests/Tarnwell/UI/support/UITest.h"
#include "tests/support/ScriptedUpdateFakes.h"

namespace tarnwell::ui::test {
namespace {

using namespace std::chrono_literals;

// A heading and three lines: room for them is what a user expects of a release's notes.
const AppRelease release{"2.0", 42, *URL::parse("https://example.com/2.zip"),
                         "## What's new\n\n- Faster lists\n- The update banner shows in the tray\n"
                         "- Settings follow the font you set"};

// The update window as the app menu's "Check for Updates…" opens it, over the real app model whose update
// checker answers when the test says so.
class UpdateWindowDesktopTests : public DesktopTest {
  protected:
    void SetUp() override {
        DesktopTest::SetUp();
        AppModel::Environment environment;
        environment.executor = std::make_shared<QtMainExecutor>();
        environment.clock = SystemClock::shared();
        environment.services = AppModelServices::production(noWatchHandler, std::nullopt);
        environment.services.makeUpdateController =
            [this](const std::optional<AppVersion>&, std::function<void()> terminate,
                   std::function<void(const std::string&)> log, std::shared_ptr<MainExecutor> executor) {
                return std::make_shared<UpdateController>(
                    checker, installer, relauncher, 4242, UpdateController::defaultCheckInterval,
                    std::move(terminate), std::move(log), std::move(executor));
            };
        environment.requestTermination = [] {};
        environment.logUpdateMessage = [](const std::string&) {};
        environment.currentVersion = AppVersion{"1.5", 41};
        CLILocator noTools;
        noTools.searchPaths = {};
        model = AppModel::make(directory.path() / "Tarnwell", (directory.path() / "tarnwell.sock").string(),
                               noTools, std::move(environment));
        model->updates()->setAutomaticChecks(false);
        // What the app does when a window is asked for.
        WindowRouter::setHandler([this](WindowRouter::Window which) {
            if (which != WindowRouter::Window::update) return;
            if (!window) window = std::make_unique<UpdateWindow>(model);
            window->present();
        });
    }
    void TearDown() override {
        WindowRouter::setHandler({});
        window.reset();
        DesktopTest::TearDown();
        bool done = false;
        model->shutdown([&] { done = true; });
        EXPECT_TRUE(processEventsUntil([&] { return done; }));
    }

    // Chooses "Check for Updates…" with a feed that answers at once: the release arrives while the window
    // is still opening.
    void checkFromTheMenu() {
        const int calls = checker->script.calls + 1;
        checker->script.push(UpdateCheckResult::availableRelease(release));
        CheckForUpdatesButton menuItem(model);
        menuItem.trigger();
        ASSERT_NE(window, nullptr) << "no window opened";
        // Opening, the window has not taken the keyboard yet; where it lands once it does is already set,
        // whichever comes first, the window manager's activation or the feed's answer.
        EXPECT_TRUE(qobject_cast<QPushButton*>(window->focusWidget()))
            << "the opening window would start on "
            << (window->focusWidget() ? describeStop(window->focusWidget())
                                      : std::string("its first control"));
        ASSERT_TRUE(checker->script.waitForCalls(calls));
        ASSERT_TRUE(processEventsUntil([&] {
            return std::holds_alternative<UpdateController::Available>(model->updates()->state());
        })) << "the release never arrived";
        ASSERT_TRUE(processEventsUntil([&] { return window->isActiveWindow(); }, 10s)) << "never active";
        waitForPaint(window.get());
    }

    QPushButton* button(const char* name) const { return window->findChild<QPushButton*>(name); }

    TemporaryDirectory directory;
    std::shared_ptr<testing::FakeUpdateChecker> checker = std::make_shared<testing::FakeUpdateChecker>();
    std::shared_ptr<testing::FakeUpdateInstaller> installer =
        std::make_shared<testing::FakeUpdateInstaller>();
    std::shared_ptr<testing::FakeRelauncher> relauncher = std::make_shared<testing::FakeRelauncher>();
    std::shared_ptr<AppModel> model;
    std::unique_ptr<UpdateWindow> window;
};

// The keyboard starts on the window's main choice, Install and Restart, once the check has found the
// release, and a screen reader hears that button alone; nothing unnamed takes the focus on the way there.
// The user checks, closes the window with the release on offer, and checks again.
TEST_F(UpdateWindowDesktopTests, CheckFromTheMenuEndsWithTheFocusOnInstall) {
    for (const char* when : {"with nothing known", "with the release known"}) {
        SCOPED_TRACE(when);
        checkFromTheMenu();
        QPushButton* install = button("installButton");
        ASSERT_NE(install, nullptr);
        EXPECT_TRUE(processEventsUntil([&] { return install->hasFocus(); }, 5s))
            << "focus on "
            << (QApplication::focusWidget() ? describeStop(QApplication::focusWidget())
                                            : std::string("nothing"));

        const AccessibleNode tree = readAccessibilityTree();
        const AccessibleNode* shown = tree.window(window->windowTitle());
        ASSERT_NE(shown, nullptr) << tree.describe();
        for (const AccessibleNode* node : shown->findAll([](const AccessibleNode& node) {
                 return node.has("focusable") && node.name.trimmed().isEmpty();
             }))
            ADD_FAILURE() << "an unnamed " << node->role.toStdString() << " can take the focus:\n"
                          << shown->describe();
        const std::string problems = shown->focusProblems();
        ASSERT_TRUE(problems.empty()) << problems;
        EXPECT_EQ(shown->focusTargets().front()->name.toStdString(), "Install and Restart");

        QTest::keyClick(button("dismissButton"), Qt::Key_Space);
        ASSERT_TRUE(processEventsUntil([&] { return !window->isVisible(); })) << "Later left the window open";
    }
}

// A switch between light and dark while the window is open reaches everything in it: the version line is
// drawn in the new palette's secondary colour, and the notes keep their faint tint of the new window colour
// with their text readable on it. Each way, from a window opened in either palette and back again.
TEST_F(UpdateWindowDesktopTests, PaletteSwitchRedrawsTheVersionLineAndTheNotes) {
    constexpr double readable = 4.5;
    for (const bool openedDark : {false, true}) {
        applyLook({openedDark, 0, false});
        checkFromTheMenu();
        auto* version = window->findChild<QLabel*>(QStringLiteral("message"));
        auto* notes = window->findChild<ReleaseNotesBox*>(QStringLiteral("releaseNotes"));
        ASSERT_NE(version, nullptr);
        ASSERT_NE(notes, nullptr);
        ASSERT_EQ(version->text().toStdString(), "You have Tarnwell 1.5.");
        for (const bool dark : {!openedDark, openedDark}) {
            const std::string step = std::string(openedDark ? "opened dark" : "opened light") +
                                     ", switched to " + (dark ? "dark" : "light");
            SCOPED_TRACE(step);
            applyLook({dark, 0, false});
            waitForPaint(window.get());
            saveScreen(window.get(), std::string("UpdateWindow-switched-") +
                                         (openedDark ? "dark-" : "light-") + (dark ? "dark-" : "light-") +
                                         ratioName());

            const QColor windowColor = measuredBackground(window.get(), QRect(0, 0, window->width(), 12));
            EXPECT_EQ(Palette::appearance(QApplication::palette()) == Appearance::dark,
                      windowColor.lightness() < 128)
                << "the window is drawn " << windowColor.name().toStdString();
            EXPECT_GE(measuredContrast(version), readable)
                << "the version line is "
                << version->palette().color(QPalette::WindowText).name().toStdString() << " on "
                << windowColor.name().toStdString();
            // Inside the rounded corners: the box's own fill, behind the text.
            const QRect inside = notes->rect().adjusted(4, 4, -4, -4);
            const QColor notesColor = measuredBackground(notes, inside);
            EXPECT_LT(contrastRatio(notesColor, windowColor), 1.5)
                << "the notes are on " << notesColor.name().toStdString() << " in a window of "
                << windowColor.name().toStdString();
            EXPECT_GE(measuredContrast(notes, inside), readable) << "the notes' text on their background";
        }
        window->close();
        ASSERT_TRUE(processEventsUntil([&] { return !window->isVisible(); }));
    }
}

// Short notes are shown whole, without a scroll bar, also when the user sets another font or palette while
// the window is open: the notes are drawn again in the new font and the box grows with them.
class UpdateNotesDesktopTests : public UpdateWindowDesktopTests,
                                public ::testing::WithParamInterface<Look> {};

TEST_P(UpdateNotesDesktopTests, ShortNotesShowWholeWithoutScrolling) {
    checkFromTheMenu();
    auto* notes = window->findChild<ReleaseNotesBox*>(QStringLiteral("releaseNotes"));
    auto* scroll = window->findChild<QScrollArea*>(QStringLiteral("releaseNotesScroll"));
    ASSERT_NE(notes, nullptr);
    ASSERT_NE(scroll, nullptr);
    const int before = scroll->widget()->sizeHint().height();
    auto* title = window->findChild<QLabel*>(QStringLiteral("title"));
    auto* message = window->findChild<QLabel*>(QStringLiteral("message"));
    ASSERT_NE(title, nullptr);
    ASSERT_NE(message, nullptr);
    const double titleBefore = QFontMetricsF(title->font()).height();
    const double messageBefore = QFontMetricsF(message->font()).height();

    applyLook(GetParam());
    ASSERT_TRUE(
        processEventsUntil([&] { return scroll->widget()->sizeHint().height() == notes->height(); }, 5s))
        << "the box stays " << notes->height() << " px for notes of " << scroll->widget()->sizeHint().height()
        << " px";
    waitForPaint(window.get());
    saveScreen(window.get(), "UpdateWindow-" + GetParam().name() + "-" + ratioName());
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0)
        << "notes of " << scroll->widget()->height() << " px in a box of " << notes->height() << " px";
    if (GetParam().pointSize >= 15) {
        EXPECT_GT(scroll->widget()->sizeHint().height(), before * 5 / 4) << "the notes kept the old font";
        // The headline and the version line grow with the notes.
        EXPECT_GT(QFontMetricsF(title->font()).height(), titleBefore * 1.25) << "the title kept the old font";
        EXPECT_GT(QFontMetricsF(message->font()).height(), messageBefore * 1.25)
            << "the version line kept the old font";
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, UpdateNotesDesktopTests,
                         ::testing::Values(Look{false, 0, false}, Look{true, 15, false}),
                         [](const ::testing::TestParamInfo<Look>& info) {
                             std::string name = info.param.name();
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace tarnwell::ui::test
