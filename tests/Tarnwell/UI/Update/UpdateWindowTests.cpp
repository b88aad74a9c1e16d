/*
 * Drives the update window, banner, check action and release notes box through the states of a
 * real UpdateController and compares what they show. UpdateHarness builds an app model around that
 * controller, with scripted fakes for checking, installing and relaunching. A test starts an
 * operation, waits for the resulting state, examines the widgets, then pushes the next scripted
 * result to move on. Since a check or install waits for its result, passing states such as
 * Checking and Downloading hold still long enough to be examined. Widgets are found by object
 * name, and RouterRecorder catches requests to open a window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "Tarnwell/AppModel/Services/AppModelServices.h"
#include "Tarnwell/UI/Common/NotesView.h"
#include "Tarnwell/UI/Shell/WindowRouter.h"
#include "Tarnwell/UI/Update/CheckForUpdatesButton.h"
#include "Tarnwell/UI/Update/ReleaseNotesBox.h"
#include "Tarnwell/UI/Update/UpdateBanner.h"
#include "Tarnwell/UI/Update/UpdateView.h"
#include "Tarnwell/UI/Update/UpdateWindow.h"
#include "TarnwellCore/Support/Broadcaster.h"
#include "TarnwellCore/Support/Error.h"
#include "TarnwellCore/Update/UpdateError.h"
#include "tests/Tarnwell/UI/support/QtAppModel.h"
#include "tests/Tarnwell/UI/support/UITest.h"
#include "tests/support/ScriptedUpdateFakes.h"

namespace tarnwell::ui {
namespace {

using test::findWidget;
using testing::FakeRelauncher;
using testing::FakeUpdateChecker;
using testing::FakeUpdateInstaller;
using C = UpdateController;

// The notes mix a heading, a list, a literal tag and an address. The tag matters to the first
// window test, which expects to find it unchanged in the plain text.
const AppRelease release{"2.0", 42, *URL::parse("https://example.com/2.zip"),
                         "## What's new\n\n- Faster lists\n- Update banner in the tray\n\n"
                         "See <b>the notes</b> and https://example.com/changes."};

// Starting and stopping do nothing, so a command changes state only when a test sends a change
// through the broadcaster.
class FakeSupervisor : public ModelCommandSupervisor {
  public:
    std::shared_ptr<Channel<CommandStateChange>> stateChanges() override { return broadcaster.subscribe(); }
    void start(const std::string&, const std::string&) override {}
    void stop(const std::string&, const std::string&) override {}
    void stopAll() override {}
    std::string outputTail(const std::string&, const std::string&, std::int64_t) const override { return {}; }
    Broadcaster<CommandStateChange> broadcaster;
};

// The real app model in a temporary data directory, with no forge tools, over a scripted update
// controller and a command supervisor whose states the test sends.
class UpdateHarness {
  public:
    // With enabled false the controller gets neither a checker nor an installer, and a version of
    // nullopt leaves the model without a current version. The two are separate arguments, so a
    // test for a build without updates passes both.
    explicit UpdateHarness(bool enabled = true, std::optional<AppVersion> version = AppVersion{"1.5", 41}) {
        model = test::makeQtAppModel(directory.path() / "Tarnwell", [&](AppModel::Environment& environment) {
            // Captures its own shared pointer to the supervisor, so the model receives the very
            // object that setRunningCommands later sends through.
            environment.services.makeCommandSupervisor = [supervisor = supervisor](auto&&...) {
                return supervisor;
            };
            environment.services.makeUpdateController =
                [this, enabled](const std::optional<AppVersion>&, std::function<void()> terminate,
                                std::function<void(const std::string&)> log,
                                std::shared_ptr<MainExecutor> executor) {
                    return std::make_shared<UpdateController>(
                        enabled ? checker : nullptr, enabled ? installer : nullptr, relauncher, 4242,
                        UpdateController::defaultCheckInterval, std::move(terminate), std::move(log),
                        std::move(executor));
                };
            // Counts requests to quit instead of ending the process, which lets a test go on and
            // check that exactly one arrived.
            environment.requestTermination = [this] { ++terminations; };
            environment.logUpdateMessage = [](const std::string&) {};
            environment.currentVersion = std::move(version);
        });
        // Only the checks a test asks for run.
        model->updates()->setAutomaticChecks(false);
    }

    // The destructor body runs before any member is destroyed, so the model shuts down while the
    // fakes and the data directory still exist.
    ~UpdateHarness() { EXPECT_TRUE(test::shutDownQtAppModel(*model)); }

    UpdateController& updates() const { return *model->updates(); }

    // Looks at the controller's present state and not at its history, so a state that has already
    // been left cannot satisfy the wait. The result says whether the state was reached, and
    // callers assert on it.
    template <class S>
    bool waitFor() const {
        return test::processEventsUntil([&] { return std::holds_alternative<S>(updates().state()); });
    }

    // A user's check that finds `found`.
    void offer(const AppRelease& found) {
        // The check starts first and then takes the pushed result. It also works when a release or
        // an earlier result is already showing, since a user's check begins anew.
        updates().check(true);
        checker->script.push(UpdateCheckResult::availableRelease(found));
        // A fatal assertion in a helper returns only from the helper; the calling test carries on
        // with its next line.
        ASSERT_TRUE(waitFor<C::Available>());
    }

    // Accepts 0 to 3. It sends a state for each of the three command ids, so a lower count also
    // clears commands left running by an earlier call. With a count of 1, c0 is sent as running
    // with pid 100, while c1 and c2 get the default state, which does not count as running.
    void setRunningCommands(int count) {
        for (int index = 0; index < 3; ++index) {
            CommandState state;
            if (index < count) {
                CommandState::Running running;
                running.pid = 100 + index;
                running.startedAt = Date::now();
                state = running;
            }
            supervisor->broadcaster.send({"w1", "c" + std::to_string(index), state});
        }
        // The changes reach the model through the event loop, so the helper returns once the
        // model's own count agrees.
        ASSERT_TRUE(test::processEventsUntil([&] { return model->runningCommandCount() == count; }));
    }

    // Members are destroyed in reverse order: the model, declared last, goes first, and the
    // directory holding its data goes last.
    test::TemporaryDirectory directory;
    std::shared_ptr<FakeUpdateChecker> checker = std::make_shared<FakeUpdateChecker>();
    std::shared_ptr<FakeUpdateInstaller> installer = std::make_shared<FakeUpdateInstaller>();
    std::shared_ptr<FakeRelauncher> relauncher = std::make_shared<FakeRelauncher>();
    std::shared_ptr<FakeSupervisor> supervisor = std::make_shared<FakeSupervisor>();
    int terminations = 0;
    std::shared_ptr<AppModel> model;
};

// Records the windows the interface asks for; the handler is removed at the end.
class RouterRecorder {
  public:
    RouterRecorder() {
        WindowRouter::setHandler([this](WindowRouter::Window window) { opened.push_back(window); });
    }
    // The handler is static and holds a pointer to this recorder, so leaving it set would let a
    // later request write into a destroyed vector.
    ~RouterRecorder() { WindowRouter::setHandler({}); }
    std::vector<WindowRouter::Window> opened;
};

// Pass the nearest enclosing widget when a name is used more than once: bannerTitle, for example,
// exists in both statusBanner and commandsWarning.
QString labelText(QWidget* root, const char* name) {
    return findWidget<QLabel>(root, name)->text();
}

// The visible buttons of the view's button row, left to right.
QStringList buttonTitles(UpdateView* view) {
    // The titles come from the view's own list, while the count below comes from a search of the
    // whole widget tree. That search includes hidden and nested buttons, so one left behind by an
    // earlier state makes the sizes differ.
    QStringList titles;
    for (QPushButton* button : view->buttons()) titles << button->text();
    // Buttons of an earlier state are gone from the view.
    EXPECT_EQ(view->findChildren<QPushButton*>().size(), titles.size());
    return titles;
}

QPalette darkPalette() {
    // Starts from the current palette, so roles not set below keep their present colours.
    QPalette palette = QApplication::palette();
    const QColor window(0x1E, 0x1E, 0x1E), text(0xF0, 0xF0, 0xF0), base(0x28, 0x28, 0x28);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3A));
    palette.setColor(QPalette::ButtonText, text);
    return palette;
}

// Lets pending layouts run until the window's size holds, so that a picture shows it as it will be drawn.
void settle(QWidget* widget) {
    // One round can change the size and so call for another layout. If the first round takes the
    // height from 300 to 420, the second finds 420 unchanged and returns. The limit of ten keeps a
    // layout that never comes to rest from hanging the test.
    for (int round = 0; round < 10; ++round) {
        const QSize before = widget->window()->size();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        if (widget->window()->size() == before) return;
    }
}

void screenshot(QWidget* widget, const std::string& name) {
    settle(widget);
    test::saveScreenshot(widget, name);
}

class UpdateWindowTests : public test::UITest {};

TEST_F(UpdateWindowTests, WindowFollowsAnInstallFromCheckToRestart) {
    UpdateHarness harness;
    // Window and banner are declared after the harness, so they are destroyed before its
    // destructor shuts the model down.
    UpdateWindow window(harness.model);
    UpdateBanner banner(harness.model);
    window.present();
    UpdateView* view = window.view();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Software Update"));
    EXPECT_EQ(window.width(), 480);
    EXPECT_EQ(labelText(view, "title"), "Software Update");
    EXPECT_EQ(labelText(view, "message"), "You have Tarnwell 1.5.");
    EXPECT_EQ(buttonTitles(view), (QStringList{"Close", "Check for Updates"}));
    EXPECT_FALSE(banner.content());
    // With the banner as its own ancestor, isVisibleTo reports the banner's own hidden flag, which
    // works even though the banner has no parent and the test never shows it.
    EXPECT_FALSE(banner.isVisibleTo(&banner));
    // Kept for comparison once the release notes appear: the window must grow in height while its
    // width stays at 480.
    const int idleHeight = window.height();

    // Clicks the real button, so the path from the view to the controller is tested along with the
    // display.
    findWidget<QPushButton>(view, "checkButton")->click();
    ASSERT_TRUE(harness.waitFor<C::Checking>());
    EXPECT_EQ(labelText(view, "title"), "Checking for updates…");
    EXPECT_TRUE(findWidget(view, "activity")->isVisible());
    EXPECT_EQ(labelText(view, "activityText"), "Contacting updates.example.com");
    EXPECT_EQ(buttonTitles(view), (QStringList{"Close"}));

    harness.checker->script.push(UpdateCheckResult::availableRelease(release));
    ASSERT_TRUE(harness.waitFor<C::Available>());
    EXPECT_EQ(labelText(view, "title"), "Tarnwell 2.0 is available");
    auto* notes = findWidget<ReleaseNotesBox>(view, "releaseNotes");
    EXPECT_TRUE(notes->isVisible());
    EXPECT_FALSE(findWidget<NotesView>(notes, "releaseNotesText")->blocks().empty());
    // Short notes: the box is as tall as they are.
    EXPECT_TRUE(
        test::processEventsUntil([&] { return notes->height() == notes->heightForWidth(notes->width()); }));
    EXPECT_GT(notes->height(), 40);
    EXPECT_LT(notes->height(), 280);
    // The notes are rendered text: nothing in them is taken as markup.
    EXPECT_TRUE(findWidget<NotesView>(notes, "releaseNotesText")->toPlainText().contains("<b>"));
    EXPECT_FALSE(findWidget(view, "activity")->isVisible());
    EXPECT_FALSE(findWidget(view, "statusBanner")->isVisible());
    EXPECT_FALSE(findWidget(view, "commandsWarning")->isVisible());
    auto* install = findWidget<QPushButton>(view, "installButton");
    EXPECT_EQ(buttonTitles(view), (QStringList{"Later", "Install and Restart"}));
    EXPECT_TRUE(install->isEnabled());
    EXPECT_TRUE(install->isDefault());
    EXPECT_EQ(install->toolTip(), "Download Tarnwell 2.0, replace this copy with it, and open it");
    // The new height arrives with a later layout, hence the wait; an immediate comparison could
    // still see the idle height.
    EXPECT_TRUE(test::processEventsUntil([&] { return window.height() > idleHeight; }));
    EXPECT_EQ(window.width(), 480);
    EXPECT_TRUE(banner.isVisibleTo(&banner));
    EXPECT_EQ(labelText(&banner, "updateBannerText"), "Tarnwell 2.0 is available");
    screenshot(&window, "UpdateWindow-available-light");

    install->click();
    ASSERT_TRUE(harness.waitFor<C::Downloading>());
    // Progress is fed straight to the controller, because the fake installer is still waiting for
    // its scripted result.
    harness.updates().updateProgress(0.4);
    auto* bar = findWidget<QProgressBar>(view, "downloadProgress");
    EXPECT_TRUE(bar->isVisible());
    // Scales the value to a percentage, so the test does not depend on the bar's range. With a
    // maximum of 1000, a value of 400 gives 400 * 100 / 1000 = 40.
    EXPECT_EQ(bar->value() * 100 / bar->maximum(), 40);
    EXPECT_EQ(labelText(view, "downloadLabel"), "Downloading…");
    // Found again instead of reusing the earlier pointer, since buttons of a previous state do not
    // stay in the view.
    EXPECT_FALSE(findWidget<QPushButton>(view, "installButton")->isEnabled());
    EXPECT_EQ(labelText(&banner, "updateBannerText"), "Installing Tarnwell 2.0…");
    EXPECT_EQ(findWidget<QPushButton>(&banner, "updateBannerButton")->text(), "Show");
    screenshot(&window, "UpdateWindow-downloading-light");

    harness.updates().updateProgress(1.0);
    // Full progress changes the state within the call, so no wait is needed. The install itself is
    // not over: the installer's result is pushed only afterwards.
    ASSERT_TRUE(std::holds_alternative<C::Installing>(harness.updates().state()));
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(labelText(view, "activityText"), "Installing…");

    harness.installer->script.push(std::filesystem::path("/tmp/Tarnwell.app"));
    ASSERT_TRUE(harness.waitFor<C::Restarting>());
    EXPECT_EQ(labelText(view, "title"), "Tarnwell 2.0 is installed");
    EXPECT_EQ(labelText(view, "activityText"), "Installed. Restarting…");
    EXPECT_EQ(labelText(&banner, "updateBannerText"), "Restarting into Tarnwell 2.0…");
    // The controller's quit goes through the model's orderly termination.
    ASSERT_TRUE(test::processEventsUntil([&] { return harness.terminations == 1; }));
}

// Takes one release through two different failures. The installer fails first, which leaves the
// release on offer and the install button reading Try Again. The second install succeeds but the
// relaunch fails, and then the user can only quit and reopen by hand.
TEST_F(UpdateWindowTests, FailedInstallOffersTryAgainAndAFailedRelaunchOffersQuit) {
    UpdateHarness harness;
    harness.offer(release);
    UpdateWindow window(harness.model);
    UpdateBanner banner(harness.model);
    window.present();
    UpdateView* view = window.view();

    findWidget<QPushButton>(view, "installButton")->click();
    harness.installer->script.push(UpdateError::downloadFailed("The connection was lost."));
    ASSERT_TRUE(harness.waitFor<C::InstallFailed>());
    EXPECT_EQ(labelText(view, "title"), "Tarnwell 2.0 is available");
    EXPECT_TRUE(findWidget(view, "statusBanner")->isVisible());
    EXPECT_EQ(labelText(findWidget(view, "statusBanner"), "bannerTitle"), "Couldn't install the update");
    // Compared with the message held in the controller's state, so the view must pass it on
    // unaltered whatever its wording.
    EXPECT_EQ(labelText(findWidget(view, "statusBanner"), "bannerMessage").toStdString(),
              std::get<C::InstallFailed>(harness.updates().state()).message);
    auto* retry = findWidget<QPushButton>(view, "installButton");
    EXPECT_EQ(retry->text(), "Try Again");
    EXPECT_TRUE(retry->isEnabled());
    EXPECT_TRUE(retry->isDefault());
    EXPECT_EQ(labelText(&banner, "updateBannerText"), "Tarnwell 2.0 is available");

    // Set before the retry, so that the failure is in place when the finished install leads to a
    // relaunch attempt.
    harness.relauncher->failure = "The relaunch helper couldn't be started.";
    retry->click();
    // Waiting for Downloading proves that the retry has left InstallFailed before the successful
    // result is supplied.
    ASSERT_TRUE(harness.waitFor<C::Downloading>());
    harness.installer->script.push(std::filesystem::path("/tmp/Tarnwell.app"));
    ASSERT_TRUE(harness.waitFor<C::RestartRequired>());
    EXPECT_EQ(labelText(view, "title"), "Tarnwell 2.0 is installed");
    EXPECT_EQ(labelText(view, "message"), "Quit Tarnwell and open it again to use the new version.");
    EXPECT_FALSE(findWidget(view, "releaseNotes")->isVisible());
    EXPECT_EQ(labelText(findWidget(view, "statusBanner"), "bannerTitle"), "Tarnwell couldn't restart itself");
    EXPECT_EQ(labelText(findWidget(view, "statusBanner"), "bannerMessage"),
              "The relaunch helper couldn't be started.");
    EXPECT_EQ(buttonTitles(view), (QStringList{"Later", "Quit Tarnwell"}));
    auto* quit = findWidget<QPushButton>(view, "quitButton");
    EXPECT_TRUE(quit->isDefault());
    EXPECT_EQ(labelText(&banner, "updateBannerText"), "Reopen Tarnwell to finish updating to 2.0");
    EXPECT_EQ(findWidget<QPushButton>(&banner, "updateBannerButton")->text(), "Details");
    screenshot(&window, "UpdateWindow-restartRequired-light");

    // A failed relaunch must not quit the application by itself. Checking for zero here ties the
    // single termination below to the click.
    EXPECT_EQ(harness.terminations, 0);
    quit->click();
    ASSERT_TRUE(test::processEventsUntil([&] { return harness.terminations == 1; }));
}

TEST_F(UpdateWindowTests, RunningCommandsWarnBeforeTheRestart) {
    UpdateHarness harness;
    harness.offer(release);
    UpdateWindow window(harness.model);
    window.present();
    UpdateView* view = window.view();
    // Unlike the buttons, this widget is looked up once and used in every state; only its
    // visibility and its text change.
    QWidget* warning = findWidget(view, "commandsWarning");
    EXPECT_FALSE(warning->isVisible());

    // The expectations that follow do not wait, so the view must have caught up by the time the
    // model reports the new count.
    harness.setRunningCommands(1);
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(labelText(warning, "bannerTitle"), "1 running command will stop");
    EXPECT_EQ(labelText(warning, "bannerMessage"),
              "Tarnwell stops the commands it runs when it restarts. Start them again afterwards.");
    harness.setRunningCommands(3);
    EXPECT_EQ(labelText(warning, "bannerTitle"), "3 running commands will stop");
    screenshot(&window, "UpdateWindow-runningCommands-light");

    findWidget<QPushButton>(view, "installButton")->click();
    // No progress is sent in this test; the installer's result alone carries the controller on to
    // Restarting.
    harness.installer->script.push(std::filesystem::path("/tmp/Tarnwell.app"));
    ASSERT_TRUE(harness.waitFor<C::Restarting>());
    EXPECT_EQ(labelText(view, "activityText"), "Installed. Stopping commands and restarting…");

    // The controller stays in Restarting while the commands end, so the text must follow the
    // command count as well as the update state.
    harness.setRunningCommands(0);
    EXPECT_FALSE(warning->isVisible());
    EXPECT_EQ(labelText(view, "activityText"), "Installed. Restarting…");
}

// Shows how a failed check depends on what was known before it. With no release on offer the
// failure takes over the window and the banner stays hidden; with one on offer the release remains
// and the failure appears beside it.
TEST_F(UpdateWindowTests, CheckFailuresUpToDateAndACheckAfterAnOffer) {
    UpdateHarness harness;
    UpdateWindow window(harness.model);
    UpdateBanner banner(harness.model);
    window.present();
    UpdateView* view = window.view();

    harness.updates().check(true);
    harness.checker->script.push(UpdateError::feedUnavailable(503));
    ASSERT_TRUE(harness.waitFor<C::Failed>());
    EXPECT_EQ(labelText(view, "title"), "Couldn't check for updates");
    // The window's title already says that the check failed, so the banner's title names the host.
    // Further down the title belongs to the release, and the banner's title has to carry the
    // failure instead.
    EXPECT_EQ(labelText(findWidget(view, "statusBanner"), "bannerTitle"), "updates.example.com");
    EXPECT_EQ(labelText(findWidget(view, "statusBanner"), "bannerMessage").toStdString(),
              UpdateError::feedUnavailable(503).what());
    EXPECT_EQ(buttonTitles(view), (QStringList{"Close", "Try Again"}));
    EXPECT_FALSE(banner.isVisibleTo(&banner));
    screenshot(&window, "UpdateWindow-failed-light");

    findWidget<QPushButton>(view, "checkButton")->click();
    ASSERT_TRUE(harness.waitFor<C::Checking>());
    harness.checker->script.push(UpdateCheckResult::upToDate());
    ASSERT_TRUE(harness.waitFor<C::UpToDate>());
    EXPECT_EQ(labelText(view, "title"), "Tarnwell 1.5 is up to date");
    EXPECT_TRUE(findWidget(view, "confirmation")->isVisible());
    EXPECT_EQ(labelText(view, "confirmationText"), "You have the latest version.");
    // Closing is the default once nothing is left to install, and here its button comes last in
    // the row.
    EXPECT_EQ(buttonTitles(view), (QStringList{"Check Again", "Close"}));
    EXPECT_TRUE(findWidget<QPushButton>(view, "dismissButton")->isDefault());

    // A check after an offer: the window shows only the check, the banner keeps offering the release.
    harness.offer(release);
    harness.updates().check(true);
    ASSERT_TRUE(harness.waitFor<C::Checking>());
    EXPECT_FALSE(findWidget(view, "releaseNotes")->isVisible());
    EXPECT_EQ(labelText(view, "activityText"), "Contacting updates.example.com");
    EXPECT_EQ(buttonTitles(view), (QStringList{"Close"}));
    EXPECT_EQ(labelText(&banner, "updateBannerText"), "Tarnwell 2.0 is available");

    // It fails: the release stays on offer with the failure beside it.
    harness.checker->script.push(UpdateError::invalidFeed());
    ASSERT_TRUE(harness.waitFor<C::Available>());
    EXPECT_TRUE(findWidget(view, "releaseNotes")->isVisible());
    EXPECT_EQ(labelText(findWidget(view, "statusBanner"), "bannerTitle"), "Couldn't check for updates");
    EXPECT_EQ(labelText(findWidget(view, "statusBanner"), "bannerMessage").toStdString(),
              UpdateError::invalidFeed().what());
    EXPECT_TRUE(findWidget<QPushButton>(view, "installButton")->isEnabled());
}

TEST_F(UpdateWindowTests, ReturnRunsTheDefaultButtonAndCloseLeavesTheCheckRunning) {
    UpdateHarness harness;
    harness.updates().check(true);
    harness.checker->script.push(UpdateCheckResult::upToDate());
    ASSERT_TRUE(harness.waitFor<C::UpToDate>());
    UpdateWindow window(harness.model);
    window.present();
    ASSERT_TRUE(test::processEventsUntil([&] { return window.isVisible(); }));

    // The key goes to the window and not to a button, so the window itself must pass Return to the
    // default button. In the up-to-date state that is the dismiss button, which is why the window
    // disappears.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&window, &press);
    ASSERT_TRUE(test::processEventsUntil([&] { return !window.isVisible(); }));

    window.present();
    findWidget<QPushButton>(window.view(), "checkButton")->click();
    ASSERT_TRUE(harness.waitFor<C::Checking>());
    findWidget<QPushButton>(window.view(), "dismissButton")->click();
    EXPECT_FALSE(window.isVisible());
    // The result is supplied only after the window has closed, so reaching Available shows that
    // closing did not cancel the check.
    harness.checker->script.push(UpdateCheckResult::availableRelease(release));
    ASSERT_TRUE(harness.waitFor<C::Available>());
}

TEST_F(UpdateWindowTests, ABuildWithoutAVersionOnlyExplainsItself) {
    UpdateHarness harness(false, std::nullopt);
    RouterRecorder router;
    UpdateWindow window(harness.model);
    UpdateBanner banner(harness.model);
    CheckForUpdatesButton action(harness.model);
    window.present();
    UpdateView* view = window.view();

    // The action stays enabled and still opens the window, because the window is where the user
    // learns why updates are unavailable. The state remains Idle, as there is no checker to ask.
    action.trigger();
    EXPECT_EQ(router.opened, std::vector<WindowRouter::Window>{WindowRouter::Window::update});
    EXPECT_TRUE(action.isEnabled());
    EXPECT_TRUE(std::holds_alternative<C::Idle>(harness.updates().state()));
    EXPECT_EQ(labelText(view, "title"), "Updates are unavailable");
    EXPECT_EQ(labelText(view, "message"), "This build of Tarnwell has no version to compare releases with.");
    EXPECT_EQ(buttonTitles(view), (QStringList{"Close"}));
    EXPECT_TRUE(findWidget<QPushButton>(view, "dismissButton")->isDefault());
    EXPECT_FALSE(banner.isVisibleTo(&banner));
    screenshot(&window, "UpdateWindow-unavailable-light");
}

TEST_F(UpdateWindowTests, BannerShowsOnlyWithSomethingToSayAndOpensTheUpdateWindow) {
    UpdateHarness harness;
    RouterRecorder router;
    UpdateBanner banner(harness.model);
    // The banner has no layout around it in this test, so it is given a width and its own
    // preferred height for the picture.
    banner.resize(360, banner.sizeHint().height());
    EXPECT_FALSE(banner.isVisibleTo(&banner));
    EXPECT_FALSE(banner.content());

    harness.offer(release);
    EXPECT_TRUE(banner.isVisibleTo(&banner));
    EXPECT_EQ(labelText(&banner, "updateBannerText"), "Tarnwell 2.0 is available");
    EXPECT_EQ(findWidget<QLabel>(&banner, "updateBannerIcon")->toolTip(),
              "A newer version of Tarnwell is available");
    auto* button = findWidget<QPushButton>(&banner, "updateBannerButton");
    EXPECT_EQ(button->text(), "Update");
    EXPECT_EQ(button->toolTip(), "See what's new and install Tarnwell 2.0");
    screenshot(&banner, "UpdateBanner-available-light");

    // The button only asks the router for the update window; installing is left to that window.
    button->click();
    EXPECT_EQ(router.opened, std::vector<WindowRouter::Window>{WindowRouter::Window::update});

    harness.updates().check(true);
    // A check that finds nothing newer withdraws the earlier offer, so the banner hides. A failed
    // check would have kept it.
    harness.checker->script.push(UpdateCheckResult::upToDate());
    ASSERT_TRUE(harness.waitFor<C::UpToDate>());
    EXPECT_FALSE(banner.isVisibleTo(&banner));
}

TEST_F(UpdateWindowTests, CheckActionOpensTheWindowAndStartsAUsersCheck) {
    UpdateHarness harness;
    RouterRecorder router;
    harness.offer(release);
    CheckForUpdatesButton action(harness.model);
    EXPECT_EQ(action.text(), "Check for Updates…");

    action.trigger();
    EXPECT_EQ(router.opened, std::vector<WindowRouter::Window>{WindowRouter::Window::update});
    // A user's check shows itself at once, keeping the release known before it.
    ASSERT_TRUE(std::holds_alternative<C::Checking>(harness.updates().state()));
    EXPECT_EQ(std::get<C::Checking>(harness.updates().state()).previous, release);
    // Because the check remembers the earlier release, its failure leads back to Available with
    // checkFailure set and not to Failed.
    harness.checker->script.push(UpdateError::invalidFeed());
    ASSERT_TRUE(harness.waitFor<C::Available>());
    EXPECT_TRUE(std::get<C::Available>(harness.updates().state()).checkFailure);
}

TEST_F(UpdateWindowTests, ReleaseNotesGrowWithShortNotesAndScrollLongOnes) {
    QWidget host;
    host.resize(440, 600);
    // The first argument is the tallest the box may ask to be; longer notes have to scroll inside
    // it.
    ReleaseNotesBox box(280, &host);
    box.setGeometry(0, 0, 440, box.heightForWidth(440));
    host.show();

    // Notes made only of spaces, tabs and line breaks count as no notes, so the placeholder
    // replaces the scroll area.
    for (const char* blank : {"", "  \n\t\n  "}) {
        box.setNotes(blank);
        EXPECT_FALSE(box.hasNotes());
        EXPECT_TRUE(findWidget(&box, "noReleaseNotes")->isVisibleTo(&box));
        EXPECT_EQ(labelText(&box, "noReleaseNotes"), "This release has no release notes.");
        EXPECT_FALSE(findWidget(&box, "releaseNotesScroll")->isVisibleTo(&box));
    }

    box.setNotes("One short line.");
    EXPECT_TRUE(box.hasNotes());
    const int shortHeight = box.heightForWidth(440);
    EXPECT_LT(shortHeight, 280);
    // Given exactly the height it asked for, the box must have content of that same height,
    // leaving nothing to scroll.
    box.setGeometry(0, 0, 440, shortHeight);
    EXPECT_EQ(box.contentHeight(), shortHeight);

    std::string longNotes;
    // Sixty list lines need far more than 280 pixels, so the requested height stops at the limit
    // while the content height goes past it.
    for (int line = 1; line <= 60; ++line) longNotes += "- Change number " + std::to_string(line) + "\n";
    box.setNotes(longNotes);
    EXPECT_EQ(box.heightForWidth(440), 280);
    box.setGeometry(0, 0, 440, 280);
    EXPECT_GT(box.contentHeight(), 280);
    auto* scroll = findWidget<QScrollArea>(&box, "releaseNotesScroll");
    // The scroll bar gets its range when the area is laid out, which may take further events.
    ASSERT_TRUE(test::processEventsUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; }));
}

TEST_F(UpdateWindowTests, DarkAppearanceScreenshots) {
    // The palette belongs to the whole application, so the current one is kept to be put back for
    // the tests that follow.
    const QPalette light = QApplication::palette();
    QApplication::setPalette(darkPalette());
    {
        UpdateHarness harness;
        // Commands and offer are in place before the window exists, so it must read the current
        // state when built and not just react to later changes.
        harness.setRunningCommands(1);
        harness.offer(release);
        UpdateWindow window(harness.model);
        UpdateBanner banner(harness.model);
        window.present();
        banner.resize(360, banner.sizeHint().height());
        EXPECT_TRUE(findWidget(window.view(), "commandsWarning")->isVisible());
        screenshot(&window, "UpdateWindow-available-dark");
        screenshot(&banner, "UpdateBanner-available-dark");

        harness.updates().check(true);
        harness.checker->script.push(UpdateError::invalidFeed());
        ASSERT_TRUE(harness.waitFor<C::Available>());
        EXPECT_TRUE(findWidget(window.view(), "statusBanner")->isVisible());
        screenshot(&window, "UpdateWindow-checkFailure-dark");
    }
    // The inner block has ended by now, so the dark windows are destroyed and the model is shut
    // down before the palette changes back.
    QApplication::setPalette(light);
}

}  // namespace
}  // namespace tarnwell::ui
