/*
 * Drives the update controller through checks, installs, stops and periodic rounds, with scripted
 * fakes standing in for the feed, the installer and the relauncher. A test pushes an outcome,
 * starts an operation and pumps a manual executor until the completion runs, so transitions can be
 * compared in order. The fixture's callbacks record the states, the log lines and the state seen
 * at termination. Tests of installs first bring the controller to an offered release and go on
 * from there. Pushing the outcome late keeps an operation in flight, which is how joins, progress
 * and stops are reached.
 */
#include <gtest/gtest.h>

#include "TarnwellCore/Support/Error.h"
#include "TarnwellCore/Support/MainExecutor.h"
#include "TarnwellCore/Update/UpdateController.h"
#include "TarnwellCore/Update/UpdateError.h"
#include "UpdateTestSupport.h"
#include "tests/support/ScriptedUpdateFakes.h"

namespace tarnwell {
namespace {

using namespace std::chrono_literals;
using Controller = UpdateController;
using testing::FakeRelauncher;
using testing::FakeUpdateChecker;
using testing::FakeUpdateInstaller;

// The default release for offer(). r2 differs from it in version, build and URL, so a state that
// holds one can't be mistaken for a state that holds the other.
const AppRelease r1{"2.0", 42, *URL::parse("https://example.com/2.zip"), ""};
const AppRelease r2{"3.0", 43, *URL::parse("https://example.com/3.zip"), ""};

class UpdateControllerTests : public ::testing::Test {
  protected:
    // Builds a controller with process ID 77 and a six-hour interval; passing false leaves out
    // both the checker and the installer, which disables it. The callbacks read the controller
    // member when they run, not the object built here, so a test that makes another one must
    // assign it to controller before driving it.
    std::shared_ptr<Controller> make(bool enabled = true) {
        auto made = std::make_shared<Controller>(
            enabled ? checker : nullptr, enabled ? installer : nullptr, relauncher, 77, 6h,
            [this] {
                // Captured inside the callback, because a look after the install has finished
                // couldn't tell whether the state was set before or after the request to
                // terminate.
                stateAtTerminate = controller->state();
                ++terminations;
            },
            [this](const std::string& line) { log.push_back(line); }, executor);
        // The observer is attached after construction, so the recorded states begin with the first
        // change and not with the initial idle state.
        made->observe([this] { states.push_back(controller->state()); });
        return made;
    }

    // Returns only once the completion has run, so an outcome must be pushed beforehand unless the
    // check is expected to end without asking the checker. A failed ASSERT leaves this helper
    // only; the calling test continues.
    void check(bool user) {
        bool done = false;
        controller->check(user, [&] { done = true; });
        ASSERT_TRUE(executor->runUntil([&] { return done; }));
    }
    // Needs its outcome pushed beforehand, as check() does. Tests that act while an install is
    // under way call controller->install() directly.
    void install() {
        bool done = false;
        controller->install([&] { done = true; });
        ASSERT_TRUE(executor->runUntil([&] { return done; }));
    }
    // Brings the controller to available(r1).
    void offer(const AppRelease& release = r1) {
        // The check is quiet, so an offer adds just the available state to the record, with no
        // checking state before it.
        checker->script.push(UpdateCheckResult::availableRelease(release));
        check(false);
        ASSERT_EQ(controller->state(), Controller::State(Controller::Available{release, std::nullopt}));
    }

    std::shared_ptr<ManualMainExecutor> executor = std::make_shared<ManualMainExecutor>();
    std::shared_ptr<FakeUpdateChecker> checker = std::make_shared<FakeUpdateChecker>();
    std::shared_ptr<FakeUpdateInstaller> installer = std::make_shared<FakeUpdateInstaller>();
    std::shared_ptr<FakeRelauncher> relauncher = std::make_shared<FakeRelauncher>();
    std::vector<Controller::State> states;
    std::vector<std::string> log;
    // Stays empty until termination is requested, so comparing it with a state also fails when the
    // request never came.
    std::optional<Controller::State> stateAtTerminate;
    int terminations = 0;
    // Must stay the last member: make() reads the executor and the fakes, and members are
    // initialized in declaration order.
    std::shared_ptr<Controller> controller = make();
};

TEST_F(UpdateControllerTests, DisabledWithoutCheckerAndInstaller) {
    controller = make(false);
    EXPECT_FALSE(controller->isEnabled());
    EXPECT_EQ(controller->feedURL(), std::nullopt);
    controller->setAutomaticChecks(true);
    // Nothing is queued even though automatic checks were switched on. The two calls that follow
    // must still run their completions, or the helpers would fail.
    EXPECT_EQ(executor->pendingCount(), 0u);
    check(true);
    install();
    EXPECT_EQ(controller->state(), Controller::State(Controller::Idle{}));
    EXPECT_EQ(checker->script.calls, 0);
}

TEST_F(UpdateControllerTests, UserChecksShowCheckingThenTheResultOrTheFailure) {
    checker->script.push(UpdateError::feedUnavailable(500));
    check(true);
    const std::string failure = "The update feed couldn't be loaded (HTTP 500).";
    EXPECT_EQ(states, (std::vector<Controller::State>{Controller::Checking{}, Controller::Failed{failure}}));
    EXPECT_EQ(log, std::vector<std::string>{"Update check failed: " + failure});

    checker->script.push(UpdateCheckResult::availableRelease(r1));
    check(true);
    EXPECT_EQ(controller->state(), Controller::State(Controller::Available{r1, std::nullopt}));

    // A failure while a release is shown keeps the release.
    checker->script.push(UpdateError::invalidFeed());
    check(true);
    // The checking state carries r1 along, which is what lets the failure return to the offer with
    // a message attached instead of ending in Failed.
    EXPECT_EQ(states[states.size() - 2], Controller::State(Controller::Checking{r1}));
    EXPECT_EQ(controller->state(),
              Controller::State(Controller::Available{r1, "The update feed isn't valid release JSON."}));

    // A quiet up-to-date result withdraws the offered release.
    checker->script.push(UpdateCheckResult::upToDate());
    check(false);
    EXPECT_EQ(controller->state(), Controller::State(Controller::UpToDate{}));
    // The same failure that a user's check would show leaves the state as it was when the check is
    // quiet.
    checker->script.push(UpdateError::invalidFeed());
    check(false);
    EXPECT_EQ(controller->state(), Controller::State(Controller::UpToDate{}));
}

TEST_F(UpdateControllerTests, AUserCheckJoinsAQuietCheckInFlight) {
    int finished = 0;
    controller->check(false, [&] { ++finished; });
    // Waits until the quiet check has reached the checker. Without this the user's check might
    // start first, and nothing would be joined.
    ASSERT_TRUE(checker->script.waitForCalls(1));
    controller->check(true, [&] { ++finished; });
    EXPECT_EQ(controller->state(), Controller::State(Controller::Checking{}));
    // One result has to finish both callers: the completion count reaches 2 while the checker was
    // called once.
    checker->script.push(UpdateError::invalidFeed());
    ASSERT_TRUE(executor->runUntil([&] { return finished == 2; }));
    EXPECT_EQ(checker->script.calls, 1);
    // Only the call that started the check logs; the quiet one leaves checking for the user's to replace.
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(states,
              (std::vector<Controller::State>{
                  Controller::Checking{}, Controller::Failed{"The update feed isn't valid release JSON."}}));
}

TEST_F(UpdateControllerTests, QuietChecksKeepAFailedInstallOfTheSameRelease) {
    offer();
    installer->script.push(UpdateError::downloadFailed("HTTP 500"));
    install();
    const Controller::State failed =
        Controller::InstallFailed{r1, "The update couldn't be downloaded: HTTP 500"};
    EXPECT_EQ(controller->state(), failed);
    EXPECT_EQ(log.back(), "Update 2.0 failed to install: The update couldn't be downloaded: HTTP 500");

    // Offering r1 again must not hide why its install failed; a different release, r2 below, does
    // replace the failure.
    checker->script.push(UpdateCheckResult::availableRelease(r1));
    check(false);
    EXPECT_EQ(controller->state(), failed);
    checker->script.push(UpdateCheckResult::availableRelease(r2));
    check(false);
    EXPECT_EQ(controller->state(), Controller::State(Controller::Available{r2, std::nullopt}));
}

TEST_F(UpdateControllerTests, InstallReportsProgressRelaunchesAndTerminates) {
    offer();
    installer->fractions = {0.25, 1.0};
    installer->script.push(std::filesystem::path("/apps/Tarnwell.app"));
    install();
    // Downloading starts at 0 before any report. The report of 1.0 appears as Installing, not as
    // Downloading{r1, 1.0}, so two fractions give three states before the restart.
    EXPECT_EQ(states, (std::vector<Controller::State>{
                          Controller::Available{r1, std::nullopt}, Controller::Downloading{r1, 0},
                          Controller::Downloading{r1, 0.25}, Controller::Installing{r1},
                          Controller::Restarting{r1}}));
    ASSERT_EQ(relauncher->calls.size(), 1u);
    // The relauncher gets the path the installer returned and the process ID passed to the
    // constructor.
    EXPECT_EQ(relauncher->calls[0], std::make_pair(std::filesystem::path("/apps/Tarnwell.app"), pid_t{77}));
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(stateAtTerminate, Controller::State(Controller::Restarting{r1}));
}

// The worker reports each fraction while the main thread is reading the state, as a download does: the
// report reaches the state on the main thread, never from the worker (ThreadSanitizer sees it otherwise).
TEST_F(UpdateControllerTests, ProgressReportedWhileTheMainThreadReadsReachesItOnTheMainThread) {
    offer();
    installer->fractions = {0.25, 0.5, 0.75};
    // Makes the fake wait after each report until progressRead() is called, so a fraction can't be
    // overtaken by the next one before the main thread has seen it.
    installer->paced = true;
    bool done = false;
    controller->install([&] { done = true; });
    for (double fraction : installer->fractions) {
        ASSERT_TRUE(executor->runUntil([&] {
            return controller->state() == Controller::State(Controller::Downloading{r1, fraction});
        })) << "progress "
            << fraction;
        installer->progressRead();
    }
    // Pushed only now, so the install can't finish while fractions are still being read. As 1.0
    // was never reported, the states go from 0.75 straight to Restarting without Installing.
    installer->script.push(std::filesystem::path("/apps/Tarnwell.app"));
    ASSERT_TRUE(executor->runUntil([&] { return done; }));
    EXPECT_EQ(states, (std::vector<Controller::State>{
                          Controller::Available{r1, std::nullopt}, Controller::Downloading{r1, 0},
                          Controller::Downloading{r1, 0.25}, Controller::Downloading{r1, 0.5},
                          Controller::Downloading{r1, 0.75}, Controller::Restarting{r1}}));
}

TEST_F(UpdateControllerTests, FailedInstallCanBeRetriedAndAFailedRelaunchIsFinal) {
    offer();
    installer->script.push(UpdateError::signatureInvalid("“x” was changed after signing"));
    install();
    EXPECT_EQ(log.back(), "Update 2.0 failed its signature check: “x” was changed after signing");
    // The state shows the fixed sentence, which is the same for an empty detail; the detail about
    // “x” goes to the log alone.
    EXPECT_EQ(controller->state(),
              Controller::State(Controller::InstallFailed{r1, UpdateError::signatureInvalid("").what()}));

    // The second install succeeds but its relaunch fails, so the app isn't terminated and the
    // controller asks for a manual restart. It then offers no release and counts as busy.
    relauncher->failure = "The shell couldn't be started.";
    installer->script.push(std::filesystem::path("/apps/Tarnwell.app"));
    install();
    const Controller::State required = Controller::RestartRequired{r1, "The shell couldn't be started."};
    EXPECT_EQ(controller->state(), required);
    EXPECT_EQ(log.back(), "Relaunch failed: The shell couldn't be started.");
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(controller->release(), std::nullopt);
    EXPECT_TRUE(controller->isBusy());

    // Both calls complete without effect. The single checker call is the one made by offer().
    check(true);
    install();
    EXPECT_EQ(controller->state(), required);
    EXPECT_EQ(checker->script.calls, 1);
}

TEST_F(UpdateControllerTests, ProgressOnlyGrows) {
    // Hold the install back so that the reports below meet the downloading state.
    auto held = std::make_shared<FakeUpdateInstaller>();
    // Built by hand because make() passes the shared installer. No observer is attached, so this
    // test reads the state directly.
    controller = std::make_shared<Controller>(
        checker, held, relauncher, 77, 6h, [] {}, [](const std::string&) {}, executor);
    offer();
    controller->install();
    std::vector<double> seen;
    for (double fraction : {0.3, 0.2, 0.5}) {
        controller->updateProgress(fraction);
        seen.push_back(std::get<Controller::Downloading>(controller->state()).progress);
    }
    // The report of 0.2 arrives after 0.3 and is ignored, so 0.3 is seen twice.
    EXPECT_EQ(seen, (std::vector<double>{0.3, 0.3, 0.5}));
    controller->updateProgress(1.0);
    // Once 1.0 has moved the state to Installing, a late lower fraction must not bring Downloading
    // back.
    controller->updateProgress(0.7);
    EXPECT_EQ(controller->state(), Controller::State(Controller::Installing{r1}));
    // Lets the waiting install end before the test does.
    held->script.push(UpdateError::downloadFailed("late"));
    ASSERT_TRUE(executor->runUntil(
        [&] { return std::holds_alternative<Controller::InstallFailed>(controller->state()); }));
}

TEST_F(UpdateControllerTests, AfterStopAnInstallNeitherRelaunchesNorStarts) {
    offer();
    bool done = false;
    controller->install([&] { done = true; });
    // The install is already running, so its completion still arrives, but the success that
    // follows neither changes the state nor reaches the relauncher.
    controller->stop();
    installer->script.push(std::filesystem::path("/apps/Tarnwell.app"));
    ASSERT_TRUE(executor->runUntil([&] { return done; }));
    EXPECT_EQ(controller->state(), Controller::State(Controller::Downloading{r1, 0}));
    EXPECT_TRUE(relauncher->calls.empty());

    // A fresh controller is needed for the second half, which stops before the install is
    // requested; the offer then simply stays.
    auto other = make();
    controller = other;
    offer();
    controller->stop();
    install();
    EXPECT_EQ(controller->state(), Controller::State(Controller::Available{r1, std::nullopt}));
}

TEST_F(UpdateControllerTests, PeriodicChecksRunAnIntervalAfterThePreviousOneCompleted) {
    controller->setAutomaticChecks(true);
    EXPECT_EQ(checker->script.calls, 0);
    // Switching the loop on only queues the first round; the checker is reached once the executor
    // runs it.
    executor->runPending();
    ASSERT_TRUE(checker->script.waitForCalls(1));
    // The first check takes an hour of virtual time.
    executor->advance(1h);
    checker->script.push(UpdateCheckResult::upToDate());
    // Waits for the next round to be scheduled. Advancing the clock earlier would spend time
    // before that timer exists.
    ASSERT_TRUE(executor->runUntil([&] { return executor->scheduledCount() == 1; }));
    EXPECT_EQ(controller->state(), Controller::State(Controller::UpToDate{}));

    // The first check began at 0h and ended at 1h, so the next is due at 7h. Counting from its
    // start would make it due at 6h, within this step, and the count would be 2.
    executor->advance(6h - 1ms);
    EXPECT_EQ(checker->script.calls, 1);
    executor->advance(1ms);
    ASSERT_TRUE(checker->script.waitForCalls(2));

    // Switching the loop off drops the pending round.
    checker->script.push(UpdateCheckResult::upToDate());
    ASSERT_TRUE(executor->runUntil([&] { return executor->scheduledCount() == 1; }));
    controller->setAutomaticChecks(false);
    // Seven hours is past the six-hour interval, so a round that was still scheduled would run
    // here.
    executor->advance(7h);
    executor->runPending();
    EXPECT_EQ(checker->script.calls, 2);
}

TEST_F(UpdateControllerTests, MessagesForErrors) {
    // Cancellation has a sentence of its own, an update error gives its fixed sentence, and
    // another standard exception passes its text through unchanged.
    EXPECT_EQ(Controller::message(std::make_exception_ptr(Cancelled{})), "The update was cancelled.");
    EXPECT_EQ(Controller::message(std::make_exception_ptr(UpdateError::invalidFeed())),
              "The update feed isn't valid release JSON.");
    EXPECT_EQ(Controller::message(std::make_exception_ptr(std::runtime_error("offline"))), "offline");
}

}  // namespace
}  // namespace tarnwell
