/*
 * Drives a CommandsSection through fake command actions and checks what its rows show and ask for.
 * A test fills the maps in FakeCommands, calls refresh() so that the section looks again, and
 * reads the widgets or the recorded run and stop requests. Output takes a longer path: a reader
 * thread copies the text and posts it to a manual executor, and the row receives it when the test
 * runs that executor. Polling follows the executor's virtual time, so the tests need not wait out
 * real intervals.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "Tarnwell/UI/Detail/CommandsSection.h"
#include "TarnwellCore/Support/MainExecutor.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

// The app's side of the commands, kept in the test. Output is read on a thread of its own, as the app reads
// it off the main thread, and handed back through a manual executor whose virtual time drives the polls.
struct FakeCommands {
    // Keyed by command ID; a command with no entry here counts as not running.
    std::map<std::string, CommandState> states;
    std::set<std::string> stopping;
    std::vector<std::string> runs;
    std::vector<std::string> stops;
    std::shared_ptr<ManualMainExecutor> executor = std::make_shared<ManualMainExecutor>();
    std::mutex mutex;
    std::string output;
    int reads = 0;
    // Declared last and so destroyed first: a jthread joins in its destructor, and its thread
    // still uses the mutex, the output and the executor above.
    std::vector<std::jthread> readers;

    // The callbacks hold a bare this, so the fake must stay in place and outlive the section. Both
    // tests declare it before the section, which is then destroyed first.
    std::shared_ptr<const CommandActions> actions() {
        auto actions = std::make_shared<CommandActions>();
        actions->state = [this](const AppModel::CommandKey& key) {
            auto found = states.find(key.commandID);
            return found == states.end() ? CommandState{CommandState::NotRunning{}} : found->second;
        };
        actions->isStopping = [this](const AppModel::CommandKey& key) {
            return stopping.contains(key.commandID);
        };
        actions->run = [this](const AppModel::CommandKey& key) { runs.push_back(key.commandID); };
        actions->stop = [this](const AppModel::CommandKey& key) { stops.push_back(key.commandID); };
        actions->readOutput = [this](const AppModel::CommandKey&, std::function<void(std::string)> done) {
            // Counted on the calling thread before the reader starts, so a test can check the
            // number at once, without waiting for the text.
            ++reads;
            readers.emplace_back([this, done = std::move(done)] {
                std::string text;
                {
                    // The lock covers the copy alone. The text is posted after its release, and
                    // setOutput() may change output meanwhile.
                    std::lock_guard lock(mutex);
                    text = output;
                }
                executor->post([done, text = std::move(text)] { done(text); });
            });
        };
        actions->executor = executor;
        return actions;
    }

    void setOutput(std::string text) {
        std::lock_guard lock(mutex);
        output = std::move(text);
    }
};

// The two commands differ in that serve has a URL and test has none, which decides whether a row
// gets a link.
Watch watchWithCommands() {
    Watch watch;
    watch.id = "w1";
    WatchCommand test;
    test.id = "test";
    test.label = "Run tests";
    test.run = "make test";
    test.workingDirectory = "/home/me/app";
    WatchCommand serve;
    serve.id = "serve";
    serve.label = "Serve";
    serve.run = "npm start";
    serve.workingDirectory = "/home/me/app/web";
    serve.url = URL::parse("http://localhost:3000/");
    watch.commands = {test, serve};
    return watch;
}

class CommandsSectionTests : public test::UITest {};

QString text(QWidget* root, const char* name) {
    return test::findWidget<QLabel>(root, name)->text();
}

TEST_F(CommandsSectionTests, RowsShowStatesAndRunOrStop) {
    FakeCommands fake;
    CommandState::Exited exited;
    exited.status = 2;
    exited.endedAt = Date::now();
    fake.states["test"] = exited;
    CommandsSection section(fake.actions());
    section.setWatch(watchWithCommands());
    section.resize(420, section.sizeHint().height());
    section.show();

    // The row pointers are taken once and still used after both refreshes, so refresh() has to
    // update the rows in place.
    const auto rows = section.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(text(rows[0], "label"), QStringLiteral("Run tests"));
    EXPECT_EQ(text(rows[0], "commandLine"), QStringLiteral("make test"));
    EXPECT_EQ(text(rows[0], "state"), QStringLiteral("Exited with status 2"));
    EXPECT_EQ(rows[0]->findChild<QPushButton*>(QStringLiteral("link")), nullptr);
    EXPECT_EQ(test::findWidget<QPushButton>(rows[1], "link")->text(),
              QStringLiteral("http://localhost:3000/"));
    EXPECT_EQ(text(rows[1], "state"), QStringLiteral("Not running"));

    QPushButton* run = test::findWidget<QPushButton>(rows[0], "run");
    EXPECT_EQ(run->text(), QStringLiteral("Run"));
    EXPECT_EQ(run->toolTip(), QStringLiteral("Run in /home/me/app"));
    run->click();
    EXPECT_EQ(fake.runs, std::vector<std::string>{"test"});

    CommandState::Running running;
    running.pid = 42;
    running.startedAt = Date::now();
    // Changing the map notifies nobody; refresh() makes the section ask for the state again.
    fake.states["test"] = running;
    section.refresh();
    EXPECT_TRUE(text(rows[0], "state").startsWith(QStringLiteral("Running · started ")));
    EXPECT_EQ(run->text(), QStringLiteral("Stop"));
    run->click();
    EXPECT_EQ(fake.stops, std::vector<std::string>{"test"});

    fake.stopping.insert("test");
    section.refresh();
    // isVisible() is true only in a shown window, hence the show() above. While a command is
    // stopping, the spinner takes the button's place.
    EXPECT_FALSE(run->isVisible());
    EXPECT_TRUE(test::findWidget<QProgressBar>(rows[0], "stopping")->isVisible());
    EXPECT_EQ(test::findWidget<QProgressBar>(rows[0], "stopping")->toolTip(), QStringLiteral("Stopping…"));
    test::saveScreenshot(&section);
}

TEST_F(CommandsSectionTests, OutputIsReadEverySecondOnlyWhileRunning) {
    using namespace std::chrono_literals;
    FakeCommands fake;
    CommandState::Running running;
    running.pid = 42;
    running.startedAt = Date::now();
    fake.states["test"] = running;
    CommandsSection section(fake.actions());
    section.setWatch(watchWithCommands());
    section.show();
    CommandRow* row = section.rows()[0];
    const auto shows = [&](const char* text) { return row->outputText().contains(QString::fromUtf8(text)); };

    EXPECT_EQ(row->outputText(), QStringLiteral("No output"));
    EXPECT_EQ(fake.reads, 0);  // nothing is read while the box is collapsed
    fake.setOutput("line 1\n");
    row->setShowsOutput(true);
    // The text comes from a reader thread, so the test has to wait until it has been posted and
    // delivered.
    ASSERT_TRUE(fake.executor->runUntil([&] { return row->outputText() == QStringLiteral("line 1\n"); }));
    EXPECT_TRUE(row->isPolling());
    EXPECT_EQ(fake.reads, 1);

    // Not read again before a second has passed, then once a second.
    fake.setOutput("line 1\nline 2\n");
    // One millisecond short of the interval leaves the count at 1; the next millisecond makes it
    // 2.
    fake.executor->advance(CommandRow::pollInterval - 1ms);
    EXPECT_EQ(fake.reads, 1);
    fake.executor->advance(1ms);
    EXPECT_EQ(fake.reads, 2);
    ASSERT_TRUE(fake.executor->runUntil([&] { return shows("line 2"); }));
    fake.executor->advance(CommandRow::pollInterval);
    EXPECT_EQ(fake.reads, 3);

    // The command ends: one more read for its last lines, then no more.
    CommandState::Exited exited;
    exited.endedAt = Date::now();
    fake.states["test"] = exited;
    fake.setOutput("line 1\nline 2\ndone\n");
    section.refresh();
    ASSERT_TRUE(fake.executor->runUntil([&] { return shows("done"); }));
    EXPECT_FALSE(row->isPolling());
    // Taken from the fake instead of written as a number: what matters is that five more intervals
    // add nothing to it.
    const int readsAtEnd = fake.reads;
    fake.executor->advance(5 * CommandRow::pollInterval);
    EXPECT_EQ(fake.reads, readsAtEnd);

    row->setShowsOutput(false);
    EXPECT_EQ(row->outputText(), QStringLiteral("No output"));
    EXPECT_FALSE(test::findWidget<QScrollArea>(row, "outputBox")->isVisible());
    // Joining first makes sure that each reader has posted its result. runPending() then delivers
    // whatever is left while the row still exists, even though its box is now collapsed.
    for (std::jthread& reader : fake.readers) reader.join();
    fake.executor->runPending();
}

}  // namespace
}  // namespace tarnwell::ui
