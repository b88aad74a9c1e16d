/*
 * Runs a whole AppModel over the harness's fakes, from building its services to shutting them
 * down. Each test sets up the harness before makeModel(), which calls the configure hooks, then
 * feeds the model through the fake supervisor, engine or store. What the model did is read back
 * from its accessors and from the shared call log, whose entries stand in call order. Work that
 * the model hands to its executor shows up only after the test runs it, so most checks follow a
 * runUntil() or runPending(). A refresh of the fake store stays open until finishRefresh().
 */
#include <gtest/gtest.h>

#include "AppModelTestSupport.h"

namespace tarnwell::testing {
namespace {

using namespace std::chrono_literals;

// keyA equals the key that makePullRequest("o/a", 1, ...) builds, which is how a listed pull
// request is matched to a watch below.
const PRKey keyA(Forge::github, "github.com", "o/a", 1);
const PRKey keyB(Forge::github, "github.com", "o/b", 2);

// The run line and directory are fillers: the fake supervisor logs start and stop calls and
// launches no process.
WatchCommand command(const std::string& id) {
    WatchCommand value;
    value.id = id;
    value.label = id;
    value.run = "true";
    value.workingDirectory = "/";
    return value;
}

// The first value is the same for all commands, as these tests tell running commands apart by
// their start time alone.
CommandState running(double startedAt) {
    return CommandState::Running{42, Date{startedAt}};
}

// The log is compared as a prefix: later entries may follow, but the first eight must match
// exactly.
TEST(AppModelLifecycleTest, BuildsItsServicesInOrderAndStartsUp) {
    AppModelHarness harness;
    std::filesystem::create_directories(harness.directory.path());
    {
        // One of the two sources has a blank owner. The model keeps both as loaded, while the
        // store is given just the one that names an owner, hence the sizes 2 and 1 below.
        AppSettings settings = AppModel::defaultSettings();
        settings.sources = {Source(Forge::github, std::nullopt, "acme"),
                            Source(Forge::github, std::nullopt, "  ")};
        AppModel::SettingsStore(harness.directory.path() / "settings.json").save(settings);
    }
    // Must be set before makeModel(), since the engine factory runs it while the model is being
    // built.
    harness.configureEngine = [](FakeWatchEngine& engine) {
        engine.addedList = {AddedPullRequest{keyA, "NA", Date{1}}};
        engine.finishedList = {FinishedPullRequest{keyB, "NB", Date{2}}};
    };
    auto model = harness.makeModel();

    // "engine watches" carries the name of the engine's data directory, and "store0" the number of
    // stores made before it. The server is built early but started last, once the services behind
    // it exist.
    const std::vector<std::string> order = {"clients", "engine watches", "supervisor", "handler",
                                            "server",  "store0",         "updates",    "server.start"};
    const auto entries = harness.log->entries();
    // Stops the test on a short log, as begin() + order.size() would otherwise run past its end.
    ASSERT_GE(entries.size(), order.size());
    EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + order.size()), order);
    EXPECT_FALSE(model->settingsLoadError());
    EXPECT_EQ(model->settings().sources.size(), 2u);
    EXPECT_EQ(harness.store().settings().sources.size(), 1u);
    EXPECT_EQ(model->watchServiceStatus(), AppModel::WatchServiceStatus::running());
    EXPECT_FALSE(harness.store().showRecent());

    harness.runUntil([&] { return harness.store().refreshCount == 1; });
    EXPECT_EQ(harness.store().added_.size(), 1u);
    EXPECT_EQ(harness.store().finished_.size(), 1u);
    EXPECT_EQ(model->added().size(), 1u);

    // A disconnect reported by the server has to reach the close function that the watch handler
    // came with, which records the connection in the harness.
    harness.server->onDisconnect(IPCConnectionID{7});
    EXPECT_EQ(harness.closedConnections, std::vector<IPCConnectionID>{IPCConnectionID{7}});
}

// Takes one command through running, exited and not running. An exited command no longer counts as
// running but keeps its state, while NotRunning drops its entry altogether.
TEST(AppModelLifecycleTest, CommandStatesFollowTheSupervisor) {
    AppModelHarness harness;
    auto model = harness.makeModel();
    const AppModel::CommandKey key{"w1", "server"};
    // A key for which no change has arrived reads as the default state.
    EXPECT_EQ(model->commandState(key), CommandState{});

    harness.supervisor->broadcaster.send(CommandStateChange{"w1", "server", running(10)});
    // The change arrives through a broadcaster, so the test has to wait for the model to take it
    // in.
    harness.runUntil([&] { return model->runningCommandCount() == 1; });
    harness.supervisor->broadcaster.send(
        CommandStateChange{"w1", "server", CommandState::Exited{0, false, false, Date{20}}});
    harness.runUntil([&] { return model->runningCommandCount() == 0; });
    EXPECT_NE(model->commandState(key).as<CommandState::Exited>(), nullptr);
    harness.supervisor->broadcaster.send(CommandStateChange{"w1", "server", CommandState::NotRunning{}});
    harness.runUntil([&] { return model->commandStates().empty(); });
}

// Four commands run: c1 since 5, c2 and c3 since 10, c0 since 20. The result is ordered by start
// time, and which of them appear depends on what the store lists at the moment of the call.
TEST(AppModelLifecycleTest, UnlistedCommandsAreRunningOnesNoListShows) {
    AppModelHarness harness;
    auto older = makeWatch("w0", keyA, WatchState::merged);
    older.commands = {command("c0")};
    auto current = makeWatch("w1", keyA);
    current.commands = {command("c1")};
    auto other = makeWatch("w2", keyB);
    other.commands = {command("c2"), command("c3")};
    harness.configureEngine = [&](FakeWatchEngine& engine) { engine.watchList = {older, current, other}; };
    auto model = harness.makeModel();
    harness.runUntil([&] { return model->allWatches().size() == 3; });
    // This pull request has keyA, the key of both w0 and w1. The merged w0 isn't the current watch
    // of that key, so c0 counts as unlisted even while the pull request is listed.
    harness.store().pullRequests_ = {makePullRequest("o/a", 1, "NA")};
    for (const auto& [watchID, commandID, startedAt] :
         std::vector<std::tuple<std::string, std::string, double>>{
             {"w0", "c0", 20}, {"w1", "c1", 5}, {"w2", "c2", 10}, {"w2", "c3", 10}}) {
        harness.supervisor->broadcaster.send(CommandStateChange{watchID, commandID, running(startedAt)});
    }
    harness.runUntil([&] { return model->runningCommandCount() == 4; });

    auto ids = [&] {
        std::vector<std::string> result;
        for (const auto& unlisted : model->unlistedCommands()) result.push_back(unlisted.key.commandID);
        return result;
    };
    // The current watch of a listed pull request is left out; equal start times keep the watch order.
    EXPECT_EQ(ids(), (std::vector<std::string>{"c2", "c3", "c0"}));
    // Hiding keyA takes its pull request off the list, so c1 joins the result, and in front, since
    // it started at 5.
    harness.store().hidden_ = {keyA};
    EXPECT_EQ(ids(), (std::vector<std::string>{"c1", "c2", "c3", "c0"}));
    // With hidden pull requests shown, the list has keyA again and c1 drops out.
    harness.store().showHidden_ = true;
    EXPECT_EQ(ids(), (std::vector<std::string>{"c2", "c3", "c0"}));
}

// The second request joins the stop in flight: both completions run, but the supervisor is asked
// once.
TEST(AppModelLifecycleTest, PressingStopTwiceSendsOneStop) {
    AppModelHarness harness;
    auto model = harness.makeModel();
    const AppModel::CommandKey key{"w1", "server"};
    int done = 0;
    model->stopCommand(key, [&] { ++done; });
    model->stopCommand(key, [&] { ++done; });
    // Checked before the executor runs, so the key must be marked as stopping within the call
    // itself.
    EXPECT_TRUE(model->stoppingCommands().contains(key));
    harness.runUntil([&] { return done == 2; });
    EXPECT_TRUE(model->stoppingCommands().empty());
    int stops = 0;
    for (const auto& entry : harness.log->entries()) stops += entry == "supervisor.stop w1/server";
    EXPECT_EQ(stops, 1);
}

// Quits while an add is blocked inside the engine. Two requests made before the end share one run,
// and a third made after it is still answered.
TEST(AppModelLifecycleTest, AllQuitRequestsShareOneShutdownThatStopsEverythingInOrder) {
    AppModelHarness harness;
    // Makes the fake add wait until its stop token is triggered, so it can end by cancellation
    // alone.
    harness.configureEngine = [](FakeWatchEngine& engine) { engine.blockAddUntilStopped = true; };
    auto model = harness.makeModel();
    harness.runUntil([&] { return harness.store().refreshCount == 1; });
    harness.store().finishRefresh();
    bool addEnded = false;
    model->addPullRequest("https://github.com/o/a/pull/1",
                          [&](std::optional<PRKey>, std::exception_ptr) { addEnded = true; });
    // Waiting for the log entry makes sure that the add has entered the engine before the shutdown
    // begins.
    harness.runUntil([&] { return harness.log->contains("engine.add https://github.com/o/a/pull/1"); });

    int finished = 0;
    model->shutdown([&] { ++finished; });
    model->shutdown([&] { ++finished; });
    harness.runUntil([&] { return finished == 2; });
    EXPECT_TRUE(model->isShutDown());

    const auto& log = *harness.log;
    // The server stops first, then polling, then the commands.
    EXPECT_LT(log.indexOf("server.stop"), log.indexOf("engine.stopPolling"));
    EXPECT_LT(log.indexOf("engine.stopPolling"), log.indexOf("supervisor.stopAll"));
    EXPECT_GE(log.indexOf("store0.cancel"), 0);
    // The forge call of the add was cancelled and had ended before shutdown finished.
    EXPECT_GE(log.indexOf("engine.add ended"), 0);
    int stopAlls = 0;
    for (const auto& entry : log.entries()) stopAlls += entry == "supervisor.stopAll";
    EXPECT_EQ(stopAlls, 1);

    // The refresh loop is over.
    const int refreshes = harness.store().refreshCount;
    // With the default settings the pause between refreshes is 300 seconds, so 600 would be enough
    // for another refresh if the loop were still alive.
    harness.executor->advance(600s);
    EXPECT_EQ(harness.store().refreshCount, refreshes);

    // The model is already shut down here. The completion still runs, once the executor has had
    // its turn.
    model->shutdown([&] { ++finished; });
    harness.executor->runPending();
    EXPECT_EQ(finished, 3);
}

TEST(AppModelLifecycleTest, TheUpdateControllerQuitsThroughTheAppAndLogsThroughTheModel) {
    AppModelHarness harness;
    auto model = harness.makeModel();
    // The request is put on the executor rather than carried out inside the call, so the log has
    // no "terminate" until runPending().
    model->terminateApplication();
    EXPECT_FALSE(harness.log->contains("terminate"));
    harness.executor->runPending();
    EXPECT_TRUE(harness.log->contains("terminate"));
    model->logUpdateMessage("Update check failed: offline");
    EXPECT_TRUE(harness.log->contains("log Update check failed: offline"));
    ASSERT_TRUE(model->updates());
    EXPECT_FALSE(model->updates()->isEnabled());
}

}  // namespace
}  // namespace tarnwell::testing
