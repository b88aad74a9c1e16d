/*
 * Covers the settings from the file on disk to the services built from them. An edit changes the
 * model and is saved within updateSettings(), but sources and tool paths reach the store only
 * after a delay of 600 ms, which starts anew with each such change. A change of sources updates
 * the existing store, while a change in the resolved tools builds new clients and a new store.
 * File failures are provoked through a fault hook, which returns an error number for the step that
 * should fail and 0 for the others.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "AppModelTestSupport.h"

namespace tarnwell::testing {
namespace {

using namespace std::chrono_literals;

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// when this returns. Binary mode keeps the bytes as given.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A missing file and an empty one both give an empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::stringstream buffer;
    buffer << stream.rdbuf();
    return buffer.str();
}

Source source(const std::string& owner) {
    return Source(Forge::github, std::nullopt, owner);
}

// Missing and empty files count as a first start: defaults and no message. The other cases also
// give defaults but with a message, and only content that was read and couldn't be decoded sets
// undecodable.
TEST(AppModelSettingsTest, LoadTellsMissingEmptyUnreadableAndUndecodableFilesApart) {
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> prepare;
        FileFaultHook faults;
        bool hasMessage;
        bool undecodable;
    };
    const std::vector<Case> cases = {
        {"missing", [](const auto&) {}, {}, false, false},
        {"empty", [](const auto& path) { writeFile(path, ""); }, {}, false, false},
        {"directory", [](const auto& path) { std::filesystem::create_directory(path); }, {}, true, false},
        {"read error", [](const auto& path) { writeFile(path, "{}"); },
         [](FileStep step) { return step == FileStep::read ? EIO : 0; }, true, false},
        {"syntax error", [](const auto& path) { writeFile(path, "{\"sources\": ["); }, {}, true, true},
        {"wrong type",
         [](const auto& path) { writeFile(path, "{\"refreshInterval\": \"soon\"}"); },
         {},
         true,
         true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TemporaryDirectory directory;
        const auto path = directory.path() / "settings.json";
        testCase.prepare(path);
        const auto loaded = AppModel::loadSettings(AppModel::SettingsStore(path, testCase.faults));
        EXPECT_EQ(loaded.settings, AppModel::defaultSettings());
        EXPECT_EQ(loaded.message.has_value(), testCase.hasMessage);
        EXPECT_EQ(loaded.undecodable, testCase.undecodable);
        // rfind with position 0 is a test for the start of the text. The rest of the message
        // depends on the parser and isn't compared.
        if (testCase.undecodable)
            EXPECT_EQ(loaded.message->rfind(path.string() + " isn't valid settings JSON: ", 0), 0u);
    }

    TemporaryDirectory directory;
    const auto path = directory.path() / "settings.json";
    // A file may name just some of the settings.
    writeFile(path, R"({"refreshInterval": 120, "sidebarSort": "created"})");
    const auto loaded = AppModel::loadSettings(AppModel::SettingsStore(path));
    EXPECT_FALSE(loaded.message);
    EXPECT_EQ(loaded.settings.refreshInterval(), 120);
    EXPECT_EQ(loaded.settings.sidebarSort, PRSortOrder::created);
}

// The bytes of a file that can't be decoded must survive the save that replaces it, as they may be
// the user's only copy.
TEST(AppModelSettingsTest, FirstSaveMovesAnUndecodableFileAsideAndClearsTheMessage) {
    AppModelHarness harness;
    const auto path = harness.directory.path() / "settings.json";
    writeFile(path, "{not json");
    auto model = harness.makeModel();
    ASSERT_TRUE(model->settingsLoadError());
    EXPECT_EQ(model->settings(), AppModel::defaultSettings());

    // No executor step follows before the file is read back, so the save has to be complete when
    // this call returns.
    model->updateSettings([](AppSettings& settings) { settings.sidebarSort = PRSortOrder::created; });

    EXPECT_FALSE(model->settingsLoadError());
    EXPECT_FALSE(model->settingsSaveError());
    EXPECT_EQ(AppModel::loadSettings(model->settingsStore()).settings.sidebarSort, PRSortOrder::created);
    std::vector<std::filesystem::path> setAside;
    // The end of the set-aside name varies, so the directory is searched by prefix.
    for (const auto& entry : std::filesystem::directory_iterator(harness.directory.path())) {
        if (entry.path().filename().string().rfind("settings.json.corrupt-", 0) == 0)
            setAside.push_back(entry.path());
    }
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_EQ(readFile(setAside[0]), "{not json");
}

// If the undecodable file can't be moved away, saving has to stop there, because writing on would
// destroy its content. The load error stays as well, since its cause is still on disk.
TEST(AppModelSettingsTest, AFailedMoveAsideWritesNothingAndReportsTheSaveError) {
    AppModelHarness harness;
    const auto path = harness.directory.path() / "settings.json";
    writeFile(path, "{not json");
    // Has to be set before makeModel(), which copies the hook into the model's environment.
    harness.settingsFaults = [](FileStep step) { return step == FileStep::replace ? EIO : 0; };
    auto model = harness.makeModel();
    const auto loadError = model->settingsLoadError();

    model->updateSettings([](AppSettings& settings) { settings.sidebarSort = PRSortOrder::created; });

    EXPECT_TRUE(model->settingsSaveError());
    EXPECT_EQ(model->settingsLoadError(), loadError);
    EXPECT_EQ(readFile(path), "{not json");
    // The change stays in effect in memory.
    EXPECT_EQ(model->settings().sidebarSort, PRSortOrder::created);
}

// The first edit takes effect in memory although its save fails. The second sets the same value,
// so there is nothing to save and no reason to drop the error or notify anyone.
TEST(AppModelSettingsTest, AnUnchangedEditSavesNothingAndKeepsTheSaveError) {
    AppModelHarness harness;
    harness.settingsFaults = [](FileStep step) { return step == FileStep::writeTemporary ? ENOSPC : 0; };
    auto model = harness.makeModel();
    model->updateSettings([](AppSettings& settings) { settings.checksForUpdates = false; });
    ASSERT_TRUE(model->settingsSaveError());
    const auto error = model->settingsSaveError();
    int notifications = 0;
    // Observes only from here on, so the notifications of the first edit aren't counted.
    model->observe([&](AppModel::Property) { ++notifications; });

    model->updateSettings([](AppSettings& settings) { settings.checksForUpdates = false; });

    EXPECT_EQ(model->settingsSaveError(), error);
    EXPECT_EQ(notifications, 0);
}

// The second change comes at 300 ms and restarts the delay. Nothing is applied up to 899 ms, well
// past 600 ms after the first change, and both changes are applied together at 900 ms.
TEST(AppModelSettingsTest, SourceChangesApplyOnce0_6SecondsAfterTheLastOne) {
    AppModelHarness harness;
    auto model = harness.makeModel();
    harness.runUntil([&] { return harness.store().refreshCount == 1; });
    harness.store().finishRefresh();

    model->updateSettings([](AppSettings& settings) { settings.sources.push_back(source("acme")); });
    harness.executor->advance(300ms);
    model->updateSettings([](AppSettings& settings) { settings.sources.push_back(source("  tools ")); });
    harness.executor->advance(599ms);
    EXPECT_EQ(harness.store().setSettingsCount, 0);

    harness.executor->advance(1ms);
    // A change of sources alone keeps the clients, so the store is updated in place and not
    // replaced.
    ASSERT_EQ(harness.stores.size(), 1u);
    EXPECT_EQ(harness.store().setSettingsCount, 1);
    // The store gets normalised sources; the model keeps them as typed.
    EXPECT_EQ(harness.store().settings().sources, (std::vector<Source>{source("acme"), source("tools")}));
    EXPECT_EQ(model->settings().sources[1].owner, "  tools ");
    // The new sources take effect through a second refresh.
    EXPECT_EQ(harness.store().refreshCount, 2);
    EXPECT_EQ(AppModel::loadSettings(model->settingsStore()).settings, model->settings());

    // Whitespace around an owner or the sort order is saved, but nothing is applied.
    model->updateSettings([](AppSettings& settings) { settings.sources[1].owner = "tools"; });
    harness.executor->advance(1s);
    EXPECT_EQ(harness.store().setSettingsCount, 1);
}

// A blank override counts as none, and space around a path is trimmed. An override that isn't
// executable leaves the tool unresolved and doesn't fall back to the detected one.
TEST(AppModelSettingsTest, ToolOverridesDecideTheResolvedTool) {
    CLILocator locator;
    locator.searchPaths = {"/tools"};
    // Two paths are executable, but /opt/gh is outside the search path, so it can be found through
    // an override only.
    locator.isExecutable = [](const std::string& path) { return path == "/tools/gh" || path == "/opt/gh"; };
    struct Case {
        std::optional<std::string> ghPath;
        std::optional<std::filesystem::path> resolved;
        bool hasOverride;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "/tools/gh", false},
        {" \n ", "/tools/gh", false},
        {" /opt/gh ", "/opt/gh", true},
        {"/opt/missing", std::nullopt, true},
    };
    for (const Case& testCase : cases) {
        AppSettings settings = AppModel::defaultSettings();
        settings.ghPath = testCase.ghPath;
        const auto status = AppModel::cliStatus(settings, locator);
        // What the search finds doesn't depend on the override.
        EXPECT_EQ(status.at(Forge::github).detected, std::filesystem::path("/tools/gh"));
        EXPECT_EQ(status.at(Forge::github).resolved, testCase.resolved);
        EXPECT_EQ(status.at(Forge::github).hasOverride, testCase.hasOverride);
        // With neither an executable nor an override, glab has the default status.
        EXPECT_EQ(status.at(Forge::gitlab), AppModel::CLIStatus{});
    }
}

// The rebuild replaces the store while the user is working, so the query, the view switches and
// the watched, pending and hidden keys have to move to the new one.
TEST(AppModelSettingsTest, AChangedToolRebuildsClientsAndStoreCarryingTheOldStoresState) {
    AppModelHarness harness;
    harness.executables->insert("/tools/gh");
    const PRKey watchedKey(Forge::github, "github.com", "o/a", 1);
    harness.configureEngine = [&](FakeWatchEngine& engine) {
        engine.watchList = {makeWatch("w1", watchedKey)};
    };
    auto model = harness.makeModel();
    // Waits for the watch as well as the refresh, since the engine's watches must have reached the
    // model before they can be carried over.
    harness.runUntil(
        [&] { return harness.store().refreshCount == 1 && model->watches().contains(watchedKey); });
    // The reference outlives the rebuild because the harness keeps each store it made.
    auto& old = harness.store();
    ASSERT_TRUE(old.clients.contains(Forge::github));
    const PRKey pendingKey(Forge::github, "github.com", "o/b", 2);
    const PRKey hiddenKey(Forge::github, "github.com", "o/c", 3);
    old.query_ = "fix";
    old.showHidden_ = true;
    old.showRecent_ = true;
    old.pendingRemovals_ = {pendingKey};
    old.hidden_ = {hiddenKey};

    model->updateSettings([](AppSettings& settings) { settings.ghPath = "/nowhere/gh"; });
    // The status follows the edit at once, and only the rebuild waits for the 600 ms.
    EXPECT_FALSE(model->cliStatus().at(Forge::github).resolved);
    harness.executor->advance(600ms);

    ASSERT_EQ(harness.stores.size(), 2u);
    auto& fresh = *harness.stores[1];
    EXPECT_EQ(model->store().get(), &fresh);
    EXPECT_FALSE(fresh.clients.contains(Forge::github));
    EXPECT_EQ(fresh.query(), "fix");
    EXPECT_TRUE(fresh.showHidden());
    EXPECT_TRUE(fresh.showRecent());
    EXPECT_EQ(fresh.watched(), std::set<PRKey>{watchedKey});
    EXPECT_EQ(fresh.pendingRemovalKeys(), std::set<PRKey>{pendingKey});
    EXPECT_EQ(fresh.hidden(), std::set<PRKey>{hiddenKey});
    EXPECT_GE(old.cancelCount, 1);
    EXPECT_TRUE(model->clientLocations().empty());

    harness.runUntil([&] { return fresh.refreshCount == 1; });
    std::lock_guard lock(harness.engine->mutex);
    // The engine isn't rebuilt. It is handed the new client map, here an empty one, as no tool
    // resolves any more.
    ASSERT_EQ(harness.engine->clientUpdates.size(), 1u);
    EXPECT_TRUE(harness.engine->clientUpdates[0].empty());
}

TEST(AppModelSettingsTest, RefreshingToolStatusAppliesOnlyWhenAToolAppeared) {
    AppModelHarness harness;
    auto model = harness.makeModel();
    model->refreshCLIStatus();
    // Longer than the 600 ms delay, so a rebuild would have shown by now.
    harness.executor->advance(1s);
    EXPECT_EQ(harness.stores.size(), 1u);

    // The locator shares this set with the harness, so a model that already exists sees the new
    // tool at its next check.
    harness.executables->insert("/tools/glab");
    model->refreshCLIStatus();
    EXPECT_EQ(model->cliStatus().at(Forge::gitlab).resolved, std::filesystem::path("/tools/glab"));
    harness.executor->advance(600ms);
    ASSERT_EQ(harness.stores.size(), 2u);
    EXPECT_TRUE(harness.stores[1]->clients.contains(Forge::gitlab));
}

}  // namespace
}  // namespace tarnwell::testing
