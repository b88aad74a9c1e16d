/*
 * Drives the panel that shows running watch commands whose pull request is in no list, with a
 * model built over a fake watch engine and a fake supervisor. The engine supplies two watches, the
 * store is given the pull request of just one, and command states then arrive through the
 * supervisor's broadcaster. After sending, the test runs the harness until the model has taken the
 * change in, and then reads the panel. The single test follows one row through its life: absent,
 * running, stopping and gone.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Tarnwell/UI/Lists/UnlistedCommandsPanel.h"
#include "support/UITest.h"
#include "tests/Tarnwell/AppModel/AppModelTestSupport.h"

namespace tarnwell::ui {
namespace {

using Harness = tarnwell::testing::AppModelHarness;
using tarnwell::testing::FakeWatchEngine;
using test::findWidget;

const PRKey shownKey(Forge::github, "github.com", "acme/rocket", 1);
const PRKey goneKey(Forge::gitlab, "gitlab.com", "acme/infra/deploy", 9);

// The command id is "serve" whatever the watch, so a command is identified by watch id and command
// id together. The id also feeds the label: "gone" gives "Serve gone".
Watch watchWithCommand(const std::string& id, const PRKey& key, const std::string& title) {
    Watch watch = tarnwell::testing::makeWatch(id, key);
    watch.title = title;
    watch.url = *URL::parse("https://example.com/" + id);
    WatchCommand command;
    command.id = "serve";
    command.label = "Serve " + id;
    command.run = "make serve";
    command.workingDirectory = "/home/me/" + id;
    watch.commands = {command};
    return watch;
}

CommandState running(double startedAt) {
    CommandState::Running value;
    value.pid = 4242;
    value.startedAt = Date{startedAt};
    return CommandState{value};
}

class UnlistedCommandsPanelTests : public test::UITest {};

TEST_F(UnlistedCommandsPanelTests, ListsRunningCommandsOfPullRequestsNoListShowsAndStopsThem) {
    Harness harness;
    harness.configureEngine = [](FakeWatchEngine& engine) {
        engine.watchList = {watchWithCommand("shown", shownKey, "Shown one"),
                            watchWithCommand("gone", goneKey, "Teach <b>deploys</b> to wait")};
    };
    auto model = harness.makeModel();
    harness.runUntil([&] { return model->watches().size() == 2; });
    PullRequest shown;
    shown.key = shownKey;
    // With just the first key in the store, the second watch's command is the one that no list
    // shows.
    harness.store().pullRequests_ = {shown};

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* panelPointer = new UnlistedCommandsPanel(model);
    layout->addWidget(panelPointer);
    UnlistedCommandsPanel& panel = *panelPointer;
    window.resize(360, 200);
    window.show();
    // Nothing runs: the panel takes no space.
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(panel.rows().empty());

    harness.supervisor->broadcaster.send(CommandStateChange{"shown", "serve", running(100)});
    harness.supervisor->broadcaster.send(CommandStateChange{"gone", "serve", running(200)});
    harness.runUntil([&] { return model->commandStates().size() == 2; });
    ASSERT_TRUE(panel.isVisible());
    ASSERT_EQ(panel.rows().size(), 1u);
    QWidget* row = panel.rows().front();
    EXPECT_EQ(findWidget<QLabel>(&panel, "runningCommandsText")->text(), "Running commands");
    EXPECT_EQ(findWidget<QLabel>(row, "label")->text(), "Serve gone");
    EXPECT_EQ(findWidget<QLabel>(row, "label")->textFormat(), Qt::PlainText);
    // The "!9" is the GitLab form of the number, and the tags in the title have to come through as
    // literal characters.
    EXPECT_EQ(findWidget<QPushButton>(row, "watchLink")->text(),
              QString::fromUtf8("acme/infra/deploy!9 · Teach <b>deploys</b> to wait"));
    EXPECT_EQ(findWidget<QPushButton>(row, "watchLink")->toolTip(), "Open in browser");
    EXPECT_TRUE(findWidget<QLabel>(row, "state")->text().startsWith(QString::fromUtf8("Running · started ")));
    test::saveScreenshot(&window);

    auto* stop = findWidget<QPushButton>(row, "run");
    EXPECT_EQ(stop->text(), "Stop");
    EXPECT_EQ(stop->toolTip(), "Stop the command and every process it started");
    stop->click();
    // While the stop runs, a spinner stands in for the button.
    ASSERT_EQ(panel.rows().size(), 1u);
    // The row is fetched from the panel again, so these checks don't depend on the old row pointer
    // outliving the click.
    EXPECT_NE(panel.rows().front()->findChild<QProgressBar*>("stopping"), nullptr);
    EXPECT_EQ(panel.rows().front()->findChild<QPushButton*>("run"), nullptr);
    harness.runUntil([&] { return model->stoppingCommands().empty(); });
    EXPECT_TRUE(harness.log->contains("supervisor.stop gone/serve"));

    // The stop request alone doesn't end the row here; the supervisor's report does. It takes the
    // model from two states to one, and the one left belongs to the listed pull request, so the
    // panel hides.
    harness.supervisor->broadcaster.send(CommandStateChange{"gone", "serve", CommandState::NotRunning{}});
    harness.runUntil([&] { return model->commandStates().size() == 1; });
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(panel.rows().empty());
}

}  // namespace
}  // namespace tarnwell::ui
