/*
 * Exercises the settings window through its real widgets and compares them with the model's
 * settings and, in places, with the file on disk. Widgets are found by object name, and edits
 * arrive as key events, clicks or emitted signals, so they reach the form's handlers much as a
 * user's input would. Data is checked in both directions: an edit in the form reaches the model at
 * once, and a change made through the model shows up in the form. The harness supplies the
 * surroundings, such as executables, app version, settings file and write faults; a test that
 * needs a given version or file sets it before it calls makeModel. The last test renders the
 * window in two palettes and measures the colours.
 */
#include <gtest/gtest.h>

#include <QScreen>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "Tarnwell/UI/Settings/CLIPathRow.h"
#include "Tarnwell/UI/Settings/CopyableCommand.h"
#include "Tarnwell/UI/Settings/FormSection.h"
#include "Tarnwell/UI/Settings/MCPSetupSection.h"
#include "Tarnwell/UI/Settings/SettingsView.h"
#include "Tarnwell/UI/Settings/SettingsWindow.h"
#include "Tarnwell/UI/Settings/SourceRow.h"
#include "tests/Tarnwell/AppModel/AppModelTestSupport.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

using namespace std::chrono_literals;

// Sends one key event per character, so the field handles each as a separate edit;
// QLineEdit::setText would not emit textEdited. Typing replaces a selection, which is why callers
// run selectAll first to overwrite a field. The events are delivered synchronously, so results can
// be checked right after the call.
void typeText(QWidget* field, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(field, &press);
    }
}

// The event carries no text, so this suits editing keys such as Return and Backspace, while
// characters go through typeText.
void pressKey(QWidget* field, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &press);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

QPalette darkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x1E1E1E));
    palette.setColor(QPalette::WindowText, QColor(0xEEEEEE));
    palette.setColor(QPalette::Base, QColor(0x2A2A2A));
    palette.setColor(QPalette::AlternateBase, QColor(0x323232));
    palette.setColor(QPalette::Text, QColor(0xEEEEEE));
    palette.setColor(QPalette::Button, QColor(0x3A3A3A));
    palette.setColor(QPalette::ButtonText, QColor(0xEEEEEE));
    palette.setColor(QPalette::PlaceholderText, QColor(0x8A8A8A));
    palette.setColor(QPalette::Highlight, QColor(0x4F6A8C));
    // Has to come after the calls above: setColor without a group sets the role for all groups,
    // and would overwrite these fainter disabled colours.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, QColor(0x6E6E6E));
    }
    return palette;
}

class SettingsWindowTests : public test::UITest {
  protected:
    std::shared_ptr<AppModel> makeModel() { return harness.makeModel(); }

    // Shows the window and lets its layouts settle, so that a picture of it shows what a user would see.
    void showSettled(SettingsWindow& window) {
        window.show();
        ASSERT_TRUE(test::processEventsUntil([&] { return window.isVisible(); }));
        // Handling one layout event can post another, so a single turn may not be enough.
        for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    }

    // Shows the window active, so that its fields can take the focus.
    void present(SettingsWindow& window) {
        window.present();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(test::processEventsUntil([&] { return window.isActiveWindow(); }));
    }

    // Call present first: a field in an inactive window doesn't get the focus, and the wait would
    // run out.
    void focus(QLineEdit* field) {
        field->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(test::processEventsUntil([&] { return field->hasFocus(); }));
    }

    // Each test gets a fresh harness, and as a member of the fixture it outlives the model and
    // window that the test body holds as locals.
    testing::AppModelHarness harness;
};

// The form's size where the screen has room for it; within the screen where it has not, and resizable.
TEST_F(SettingsWindowTests, WindowHasItsTitleAndOpensAtTheFormSizeWithinTheScreen) {
    auto model = makeModel();
    SettingsWindow window(model);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tarnwell Settings"));
    window.present();
    ASSERT_TRUE(test::processEventsUntil([&] { return window.isVisible(); }));
    const QSize free = window.screen()->availableGeometry().size();
    // Each dimension is capped on its own. With 1366 by 728 free, the limit is 1326 by 688, so the
    // window opens at 580 by 688; with 1920 by 1040 free it keeps 580 by 760.
    EXPECT_EQ(window.size(), QSize(580, 760).boundedTo(free - QSize(40, 40)));
    // A window of fixed size would have equal minimum and maximum sizes.
    EXPECT_NE(window.minimumSize(), window.maximumSize());
    EXPECT_LE(window.minimumHeight(), free.height());
}

TEST_F(SettingsWindowTests, AddingAndRemovingSourcesGoesStraightToTheSavedSettings) {
    auto model = makeModel();
    SettingsWindow window(model);
    SettingsView* view = window.view();
    EXPECT_EQ(view->sourceRowCount(), 0u);
    auto* sources = test::findWidget<FormSection>(view, QStringLiteral("sourcesSection"));
    EXPECT_EQ(
        sources->footer()->text(),
        QStringLiteral("Tarnwell lists the open pull requests you authored in these GitHub organizations and "
                       "GitLab groups."));

    auto* add = test::findWidget<QPushButton>(view, QStringLiteral("addSource"));
    EXPECT_EQ(add->text(), QStringLiteral("Add Source"));
    add->click();
    add->click();
    ASSERT_EQ(view->sourceRowCount(), 2u);
    const Source blank(Forge::github, std::nullopt, "");
    // Two equal blank sources both stay. Duplicates aren't merged, so the row at an index keeps
    // matching the source at that index.
    EXPECT_EQ(model->settings().sources, (std::vector<Source>{blank, blank}));
    // Loads from the store again, which shows that the clicks were saved and not just held in the
    // model.
    EXPECT_EQ(AppModel::loadSettings(model->settingsStore()).settings.sources.size(), 2u);
    for (std::size_t index = 0; index < 2; ++index) {
        SourceRow* row = view->sourceRow(index);
        // The window is never shown in this test, so isVisible would be false for every child.
        // isHidden tells whether the label itself is set to be hidden.
        EXPECT_FALSE(test::findWidget<QLabel>(row, QStringLiteral("ownerHint"))->isHidden());
        auto* host = test::findWidget<QLineEdit>(row, QStringLiteral("sourceHost"));
        EXPECT_EQ(host->text(), QString());
        EXPECT_EQ(host->placeholderText(), QStringLiteral("github.com"));
        EXPECT_EQ(test::findWidget<QLineEdit>(row, QStringLiteral("sourceOwner"))->placeholderText(),
                  QStringLiteral("organization"));
    }

    // The second row gets an owner; removing the first moves it up.
    auto* owner = test::findWidget<QLineEdit>(view->sourceRow(1), QStringLiteral("sourceOwner"));
    typeText(owner, QStringLiteral("acme"));
    EXPECT_EQ(model->settings().sources[1].owner, "acme");
    EXPECT_TRUE(test::findWidget<QLabel>(view->sourceRow(1), QStringLiteral("ownerHint"))->isHidden());

    test::findWidget<QToolButton>(view->sourceRow(0), QStringLiteral("removeSource"))->click();
    ASSERT_EQ(model->settings().sources.size(), 1u);
    EXPECT_EQ(model->settings().sources[0].owner, "acme");
    ASSERT_EQ(view->sourceRowCount(), 1u);
    EXPECT_EQ(test::findWidget<QLineEdit>(view->sourceRow(0), QStringLiteral("sourceOwner"))->text(),
              QStringLiteral("acme"));

    // The last row's button removes its own row; the row goes once its click has been handled.
    test::findWidget<QToolButton>(view->sourceRow(0), QStringLiteral("removeSource"))->click();
    EXPECT_TRUE(model->settings().sources.empty());
    EXPECT_EQ(view->sourceRowCount(), 0u);
    // The row count falls at once, but the widget lives on until its deferred delete is delivered,
    // which this call forces. Destroying the row inside its own button's click would delete the
    // sender while its signal is still being handled.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view->findChildren<SourceRow*>().size(), 0);
}

TEST_F(SettingsWindowTests, HostIsNormalisedInTheSettingsButTheFieldKeepsWhatIsTypedUntilEditingEnds) {
    auto model = makeModel();
    model->updateSettings(
        [](AppSettings& settings) { settings.sources = {Source(Forge::github, std::nullopt, "acme")}; });
    SettingsWindow window(model);
    present(window);
    auto* host = test::findWidget<QLineEdit>(window.view()->sourceRow(0), QStringLiteral("sourceHost"));
    focus(host);

    const QString typed = QStringLiteral(" Git.Example.COM ");
    // After four keys the field must read " Git" with the cursor at 4. Writing the normalised host
    // back during typing would drop the leading blank and the capital and move the cursor.
    for (int length = 1; length <= typed.size(); ++length) {
        typeText(host, typed.mid(length - 1, 1));
        // Every keystroke is saved, normalised, while the field shows exactly the keys pressed.
        EXPECT_EQ(host->text(), typed.left(length));
        EXPECT_EQ(host->cursorPosition(), length);
    }
    EXPECT_EQ(model->settings().sources[0].host, "git.example.com");
    EXPECT_EQ(model->settings().sources[0].owner, "acme");

    // Return ends the editing without taking the focus away, and the field then takes over the
    // trimmed, lower-case host from the model.
    pressKey(host, Qt::Key_Return);
    EXPECT_EQ(host->text(), QStringLiteral("git.example.com"));

    // Emptied: the public host is stored and the field shows its prompt once editing ends.
    host->selectAll();
    pressKey(host, Qt::Key_Backspace);
    EXPECT_EQ(model->settings().sources[0].host, "github.com");
    // A host of blanks counts as empty too: the field keeps the blank while the model stays at the
    // forge's public host.
    typeText(host, QStringLiteral(" "));
    EXPECT_EQ(host->text(), QStringLiteral(" "));
    EXPECT_EQ(model->settings().sources[0].host, "github.com");
    pressKey(host, Qt::Key_Backspace);
    // Losing the focus ends the editing as Return does. The default host appears as the
    // placeholder and not as text, so the field stays empty.
    host->clearFocus();
    EXPECT_EQ(host->text(), QString());
    EXPECT_EQ(host->placeholderText(), QStringLiteral("github.com"));
    EXPECT_EQ(model->settings().sources[0].host, "github.com");

    // A field without focus follows the model at once.
    model->updateSettings([](AppSettings& settings) { settings.sources[0].host = "git.corp.example"; });
    EXPECT_EQ(host->text(), QStringLiteral("git.corp.example"));
}

TEST_F(SettingsWindowTests, ForgeChangeAndBlankOwners) {
    auto model = makeModel();
    model->updateSettings([](AppSettings& settings) {
        settings.sources = {Source(Forge::github, std::nullopt, "acme"),
                            Source(Forge::github, std::string("git.corp.example"), "team")};
    });
    SettingsWindow window(model);
    SettingsView* view = window.view();
    for (std::size_t index = 0; index < 2; ++index) {
        auto* forge = test::findWidget<QComboBox>(view->sourceRow(index), QStringLiteral("sourceForge"));
        EXPECT_EQ(forge->itemText(0), QStringLiteral("GitHub"));
        EXPECT_EQ(forge->itemText(1), QStringLiteral("GitLab"));
        forge->setCurrentIndex(1);
        // setCurrentIndex doesn't emit activated, which QComboBox keeps for a choice made by the
        // user, so the test emits it itself.
        emit forge->activated(1);
    }
    // A host that was the old forge's public one moves with the forge, from github.com to
    // gitlab.com. A host of the user's own, git.corp.example, is left alone, and so are both
    // owners.
    EXPECT_EQ(model->settings().sources,
              (std::vector<Source>{Source(Forge::gitlab, std::string("gitlab.com"), "acme"),
                                   Source(Forge::gitlab, std::string("git.corp.example"), "team")}));
    EXPECT_EQ(
        test::findWidget<QLineEdit>(view->sourceRow(0), QStringLiteral("sourceHost"))->placeholderText(),
        QStringLiteral("gitlab.com"));
    EXPECT_EQ(
        test::findWidget<QLineEdit>(view->sourceRow(0), QStringLiteral("sourceOwner"))->placeholderText(),
        QStringLiteral("group/subgroup"));
    EXPECT_EQ(test::findWidget<QLineEdit>(view->sourceRow(1), QStringLiteral("sourceHost"))->text(),
              QStringLiteral("git.corp.example"));

    // An owner of blanks is kept as typed and marked.
    auto* owner = test::findWidget<QLineEdit>(view->sourceRow(0), QStringLiteral("sourceOwner"));
    owner->selectAll();
    typeText(owner, QStringLiteral("  "));
    // Unlike the host, the owner isn't trimmed on its way to the settings. The hint still appears,
    // since blanks don't count as an owner.
    EXPECT_EQ(model->settings().sources[0].owner, "  ");
    auto* hint = test::findWidget<QLabel>(view->sourceRow(0), QStringLiteral("ownerHint"));
    EXPECT_FALSE(hint->isHidden());
    EXPECT_EQ(hint->text(), QStringLiteral("Enter an owner. Tarnwell skips this source until it has one."));
}

TEST_F(SettingsWindowTests, RefreshPickerOffersTheChoicesWithACustomIntervalInItsPlace) {
    auto model = makeModel();
    SettingsWindow window(model);
    auto* picker = test::findWidget<QComboBox>(window.view(), QStringLiteral("refreshInterval"));
    const QStringList fixed{"1 minute", "2 minutes", "5 minutes", "10 minutes", "15 minutes", "30 minutes"};
    // Reads the entries afresh on each call, because the picker's list changes with the interval.
    auto items = [&] {
        QStringList texts;
        for (int index = 0; index < picker->count(); ++index) texts << picker->itemText(index);
        return texts;
    };
    EXPECT_EQ(items(), fixed);
    EXPECT_EQ(picker->currentText(), QStringLiteral("5 minutes"));

    // 90 seconds is none of the fixed choices, so it gets an entry of its own, sorted between 60
    // and 120 seconds. That makes seven entries, with the custom one at index 1.
    model->updateSettings([](AppSettings& settings) { settings.setRefreshInterval(90); });
    ASSERT_EQ(picker->count(), 7);
    EXPECT_EQ(picker->itemText(1), QStringLiteral("1 minute, 30 seconds"));
    EXPECT_EQ(picker->currentIndex(), 1);

    // Index 6 is "30 minutes" while the custom entry is present. Choosing it stores 1800 seconds
    // and removes the custom entry, which moves "30 minutes" to index 5; the check below therefore
    // compares the text and not the index.
    picker->setCurrentIndex(6);
    emit picker->activated(6);
    EXPECT_EQ(model->settings().refreshInterval(), 1800);
    EXPECT_EQ(items(), fixed);
    EXPECT_EQ(picker->currentText(), QStringLiteral("30 minutes"));

    // 3600 seconds is longer than the last fixed choice, so the extra entry goes to the end, and
    // it is worded in minutes, not as an hour.
    model->updateSettings([](AppSettings& settings) { settings.setRefreshInterval(3600); });
    ASSERT_EQ(picker->count(), 7);
    EXPECT_EQ(picker->itemText(6), QStringLiteral("60 minutes"));
    EXPECT_EQ(picker->currentIndex(), 6);
}

TEST_F(SettingsWindowTests, ToolRowsShowWhereEachToolIsFound) {
    // The set holds the paths that count as executables. With just gh in it, one row starts as
    // found and the other as missing; later inserts into the same set are seen by the model
    // already running.
    harness.executables->insert("/tools/gh");
    auto model = makeModel();
    SettingsWindow window(model);
    auto* gh = test::findWidget<CLIPathRow>(window.view(), QStringLiteral("cliPathRow:gh"));
    auto* glab = test::findWidget<CLIPathRow>(window.view(), QStringLiteral("cliPathRow:glab"));
    auto* ghField = test::findWidget<QLineEdit>(gh, QStringLiteral("cliPath"));
    auto* ghStatus = test::findWidget<QLabel>(gh, QStringLiteral("cliStatus"));
    auto* glabField = test::findWidget<QLineEdit>(glab, QStringLiteral("cliPath"));
    auto* glabStatus = test::findWidget<QLabel>(glab, QStringLiteral("cliStatus"));
    EXPECT_EQ(test::findWidget<QLabel>(gh, QStringLiteral("cliPathLabel"))->text(),
              QStringLiteral("GitHub CLI (gh)"));
    EXPECT_EQ(test::findWidget<QLabel>(glab, QStringLiteral("cliPathLabel"))->text(),
              QStringLiteral("GitLab CLI (glab)"));
    EXPECT_EQ(ghField->placeholderText(), QStringLiteral("/tools/gh"));
    EXPECT_EQ(ghStatus->text(), QStringLiteral("Found at /tools/gh"));
    // A status that holds a path is plain text, so no character in the path can be read as markup.
    // The install hint below is Markdown because of its backticks.
    EXPECT_EQ(ghStatus->textFormat(), Qt::PlainText);
    EXPECT_EQ(glabField->placeholderText(), QStringLiteral("Not found"));
    EXPECT_EQ(glabStatus->text(), QStringLiteral("Not found. Install the `glab` package with your package manager."));
    EXPECT_EQ(glabStatus->textFormat(), Qt::MarkdownText);

    // Installed while the app ran: found when the window is shown.
    harness.executables->insert("/tools/glab");
    window.show();
    ASSERT_TRUE(test::processEventsUntil([&] { return window.isVisible(); }));
    EXPECT_EQ(glabStatus->text(), QStringLiteral("Found at /tools/glab"));

    // A path that is typed in is taken at its word: /opt/gh isn't in the set yet, so the row says
    // so and doesn't fall back to /tools/gh.
    typeText(ghField, QStringLiteral("/opt/gh"));
    EXPECT_EQ(model->settings().ghPath, "/opt/gh");
    EXPECT_EQ(ghStatus->text(), QStringLiteral("No executable at this path"));

    // Blanks only are saved as typed but are no override.
    ghField->selectAll();
    typeText(ghField, QStringLiteral("  "));
    EXPECT_EQ(model->settings().ghPath, "  ");
    EXPECT_EQ(ghStatus->text(), QStringLiteral("Found at /tools/gh"));

    // A trailing blank is kept in the settings and still finds the tool.
    harness.executables->insert("/opt/gh");
    ghField->selectAll();
    typeText(ghField, QStringLiteral("/opt/gh "));
    EXPECT_EQ(model->settings().ghPath, "/opt/gh ");
    EXPECT_EQ(ghStatus->text(), QStringLiteral("Found at /opt/gh"));

    // Emptied: the key leaves the saved file.
    ghField->selectAll();
    pressKey(ghField, Qt::Key_Backspace);
    EXPECT_EQ(model->settings().ghPath, std::nullopt);
    // Searching the raw text proves that the key itself is gone; a null value would still leave
    // the name in the file.
    EXPECT_EQ(readFile(model->settingsStore().path()).find("ghPath"), std::string::npos);
    EXPECT_EQ(ghStatus->text(), QStringLiteral("Found at /tools/gh"));
    auto* footer = test::findWidget<FormSection>(window.view(), QStringLiteral("toolsSection"))->footer();
    EXPECT_EQ(footer->text(), QStringLiteral("Leave a path empty to find the tool automatically."));
}

TEST_F(SettingsWindowTests, UpdatesSectionWithoutAVersionToCompare) {
    harness.currentVersion = AppVersion{"1.4", 27};
    auto model = makeModel();
    ASSERT_FALSE(model->updates()->isEnabled());
    SettingsWindow window(model);
    auto* toggle = test::findWidget<QCheckBox>(window.view(), QStringLiteral("automaticChecks"));
    EXPECT_EQ(toggle->text(), QStringLiteral("Check for updates automatically"));
    EXPECT_TRUE(toggle->isChecked());
    // The box goes on showing the saved choice while it is disabled, so the model update at the
    // end of the test still unticks it.
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_EQ(test::findWidget<QLabel>(window.view(), QStringLiteral("versionText"))->text(),
              QStringLiteral("1.4 (27)"));
    auto* check = test::findWidget<QToolButton>(window.view(), QStringLiteral("checkForUpdatesButton"));
    EXPECT_EQ(check->text(), QStringLiteral("Check for Updates…"));
    // The manual check stays clickable although updates are disabled; just the automatic one is
    // greyed out.
    EXPECT_TRUE(check->isEnabled());
    auto* section = test::findWidget<FormSection>(window.view(), QStringLiteral("updatesSection"));
    EXPECT_EQ(
        section->footer()->text(),
        QStringLiteral("This build has no version to compare releases with, so it can't check for updates."));

    model->updateSettings([](AppSettings& settings) { settings.checksForUpdates = false; });
    EXPECT_FALSE(toggle->isChecked());
}

TEST_F(SettingsWindowTests, UnknownVersion) {
    // No version is given to the harness here, unlike in the test above.
    auto model = makeModel();
    SettingsWindow window(model);
    EXPECT_EQ(test::findWidget<QLabel>(window.view(), QStringLiteral("versionText"))->text(),
              QStringLiteral("Unknown"));
}

TEST_F(SettingsWindowTests, LoadAndSaveErrorBanners) {
    // Written before makeModel, so the model finds broken JSON when it loads. The temporary stream
    // closes at the end of the statement, which puts the text on disk in time.
    std::ofstream(harness.directory.path() / "settings.json") << "{not json";
    // The flag is shared with the fault hook, so the test can turn failures on and off while the
    // model is in use. The hook returns an errno value for the step that writes the temporary
    // file, and 0, meaning no fault, otherwise.
    auto failing = std::make_shared<std::atomic<bool>>(false);
    harness.settingsFaults = [failing](FileStep step) {
        return failing->load() && step == FileStep::writeTemporary ? ENOSPC : 0;
    };
    auto model = makeModel();
    SettingsWindow window(model);
    auto* loadSection = test::findWidget<FormSection>(window.view(), QStringLiteral("loadErrorSection"));
    auto* saveSection = test::findWidget<FormSection>(window.view(), QStringLiteral("saveErrorSection"));
    EXPECT_FALSE(loadSection->isHidden());
    EXPECT_TRUE(saveSection->isHidden());
    EXPECT_EQ(test::findWidget<QLabel>(loadSection, QStringLiteral("bannerTitle"))->text(),
              QStringLiteral("Couldn't read settings"));
    // Just the fixed middle of the message is matched, so the wording around it isn't pinned down.
    EXPECT_TRUE(test::findWidget<QLabel>(loadSection, QStringLiteral("bannerMessage"))
                    ->text()
                    .contains(QStringLiteral(" isn't valid settings JSON: ")));

    failing->store(true);
    test::findWidget<QPushButton>(window.view(), QStringLiteral("addSource"))->click();
    // Must stop the test when there is no error, because the optional is dereferenced below.
    ASSERT_TRUE(model->settingsSaveError());
    EXPECT_FALSE(saveSection->isHidden());
    EXPECT_EQ(test::findWidget<QLabel>(saveSection, QStringLiteral("bannerTitle"))->text(),
              QStringLiteral("Couldn't save settings"));
    EXPECT_EQ(test::findWidget<QLabel>(saveSection, QStringLiteral("bannerMessage"))->text().toStdString(),
              *model->settingsSaveError());
    // The edit stays in the form and the model.
    EXPECT_EQ(window.view()->sourceRowCount(), 1u);
    // A failed save doesn't clear the load error. The first save that succeeds, at the end of the
    // test, removes both banners.
    EXPECT_FALSE(loadSection->isHidden());
    showSettled(window);
    test::saveScreenshot(&window);

    failing->store(false);
    test::findWidget<QPushButton>(window.view(), QStringLiteral("addSource"))->click();
    EXPECT_TRUE(saveSection->isHidden());
    EXPECT_TRUE(loadSection->isHidden());
}

TEST_F(SettingsWindowTests, MCPCommandsQuoteThePathForTheShellAndCopyExactly) {
    const QString path =
        QStringLiteral("/home/me/My Apps/it's $HOME/Tarnwell.app/Contents/MacOS/tarnwell-mcp");
    MCPSetupSection section(path, nullptr, 50ms);
    EXPECT_EQ(section.footer()->text(),
              QStringLiteral("Without the flag, agents can still poll for watch events with get_events."));
    auto* registration = test::findWidget<CopyableCommand>(&section, QStringLiteral("registerServer"));
    auto* channels = test::findWidget<CopyableCommand>(&section, QStringLiteral("startWithChannels"));
    EXPECT_EQ(test::findWidget<QLabel>(registration, QStringLiteral("commandCaption"))->text(),
              QStringLiteral("Register the Tarnwell MCP server:"));
    // Single quotes keep the blanks and $HOME literal in the shell. A single quote can't stand
    // inside them, so it is written by closing the quotes, adding an escaped quote and opening
    // them again: it's becomes 'it'\''s'. The doubled backslash in the literal is one backslash in
    // the command.
    EXPECT_EQ(registration->command(), QStringLiteral("claude mcp add tarnwell -- '/home/me/My Apps/it'\\''s "
                                                      "$HOME/Tarnwell.app/Contents/MacOS/tarnwell-mcp'"));
    EXPECT_EQ(test::findWidget<QLabel>(channels, QStringLiteral("commandCaption"))->text(),
              QStringLiteral("Start Claude Code with watch events pushed to the agent:"));
    EXPECT_EQ(channels->command(),
              QStringLiteral("claude --dangerously-load-development-channels server:tarnwell"));

    auto* button = test::findWidget<QPushButton>(registration, QStringLiteral("copyCommand"));
    EXPECT_EQ(button->text(), QStringLiteral("Copy"));
    button->click();
    EXPECT_EQ(button->text(), QStringLiteral("Copied"));
    // The clipboard has to hold the command with its quoting, exactly as shown, so that it can be
    // pasted into a shell.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), registration->command());
    // A second copy meanwhile keeps the label.
    button->click();
    EXPECT_EQ(button->text(), QStringLiteral("Copied"));
    // The label goes back by itself after a while, so the test keeps processing events until it
    // does.
    ASSERT_TRUE(test::processEventsUntil([&] { return button->text() == QStringLiteral("Copy"); }));
    EXPECT_FALSE(registration->isCopied());
}

TEST_F(SettingsWindowTests, HelperPathIsBesideTheAppsExecutable) {
    const QString path = MCPSetupSection::serverExecutablePath();
    // The directory is that of the running binary, which is the test program here, so no install
    // location is assumed.
    EXPECT_EQ(path, QCoreApplication::applicationDirPath() + QStringLiteral("/tarnwell-mcp"));
}

// The colour a label's text shows on the window: its foreground laid over the window's background.
QColor shownTextColor(const QLabel* label, const QColor& window) {
    const QColor text = label->palette().color(label->foregroundRole());
    // A translucent foreground looks fainter than its raw colour, so it is blended channel by
    // channel: black at alpha 0.5 on white gives a mid grey. An opaque colour comes out unchanged.
    const float alpha = text.alphaF();
    return QColor::fromRgbF(text.redF() * alpha + window.redF() * (1 - alpha),
                            text.greenF() * alpha + window.greenF() * (1 - alpha),
                            text.blueF() * alpha + window.blueF() * (1 - alpha));
}

// The colour most pixels of the picture have: the background the window shows.
QColor mostCommonColor(const QImage& picture) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) ++counts[picture.pixel(x, y)];
    }
    // A picture without pixels leaves the map empty, and the result is then an invalid QColor. On
    // a tie the smaller QRgb value wins, because the map is sorted and max_element returns the
    // first of equal maxima.
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    return most == counts.end() ? QColor() : QColor::fromRgb(most->first);
}

// The pictures for a person to look at, in a light and a dark palette: each is written, shows the window
// in that palette, and every text in it stands out from the window.
TEST_F(SettingsWindowTests, ScreenshotsLightAndDark) {
    // The sources bring varied rows into the picture: a GitHub one, a GitLab one on its own host,
    // and one without an owner, which shows the hint. /opt/gh isn't among the executables while
    // /tools/glab is, so both kinds of tool status appear.
    std::ofstream(harness.directory.path() / "settings.json")
        << R"({"sources": [{"forge": "github", "host": "github.com", "owner": "acme"},
                           {"forge": "gitlab", "host": "git.corp.example", "owner": "platform/tools"},
                           {"forge": "github", "host": "github.com", "owner": ""}],
              "refreshInterval": 300, "ghPath": "/opt/gh"})";
    harness.executables->insert("/tools/glab");
    harness.currentVersion = AppVersion{"1.4", 27};
    auto model = makeModel();
    const QPalette original = QApplication::palette();
    struct Case {
        const char* name;
        QPalette palette;
        bool dark;
    };
    for (const Case& c : {Case{"SettingsWindowTests.Light", original, false},
                          Case{"SettingsWindowTests.Dark", darkPalette(), true}}) {
        SCOPED_TRACE(c.name);
        QApplication::setPalette(c.palette);
        {
            // Built after the palette is set and destroyed at the end of this inner block, so each
            // window lives under a single palette.
            SettingsWindow window(model);
            showSettled(window);
            const auto file = test::saveScreenshot(&window, c.name);
            QImage picture(QString::fromStdString(file.string()));
            ASSERT_FALSE(picture.isNull());
            // The picture is measured in device pixels: at a ratio of 2, a window of 580 by 760
            // gives 1160 by 1520.
            EXPECT_EQ(picture.size(), window.size() * window.devicePixelRatio());
            const QColor background = mostCommonColor(picture);
            // Lightness runs from 0 to 255. The dark palette's window colour, 0x1E in each
            // channel, has lightness 30 and falls below the middle. Taking the colour from the
            // pixels shows that the palette was really painted and not just set.
            EXPECT_EQ(background.lightness() < 128, c.dark) << background.name().toStdString();

            const QColor windowColor = window.palette().color(QPalette::Window);
            int texts = 0;
            for (const QLabel* label : window.findChildren<QLabel*>()) {
                // Passes over labels that show no text at the moment, such as the hidden error
                // banners, and disabled ones, which have a fainter colour of their own.
                if (!label->isVisible() || !label->isEnabled() || label->text().isEmpty()) continue;
                ++texts;
                EXPECT_GE(test::contrastRatio(shownTextColor(label, windowColor), windowColor), 3.0)
                    << label->objectName().toStdString() << ": " << label->text().toStdString();
            }
            // Without this, the loop would pass even if it had found no label to measure.
            EXPECT_GT(texts, 5);
        }
        // The palette belongs to the whole application, so it is put back after each case and
        // doesn't carry over into other tests.
        QApplication::setPalette(original);
    }
}

}  // namespace
}  // namespace tarnwell::ui
