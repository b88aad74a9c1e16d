/*
 * Checks what the update window and the update banner show for the states of the update
 * controller. Tests wrap a state in a full set of inputs, turn it into window content, and compare
 * title, message, notes, buttons and status parts; the banner is built from the state alone. A
 * status part is an optional banner, progress, activity or confirmation, and its absence is
 * checked as well as its text. The release and the inputs helper are shared, so changing the
 * version, build or feed there changes the expected texts throughout.
 */
#include <gtest/gtest.h>

#include "Tarnwell/AppModel/Update/UpdateBannerContent.h"
#include "Tarnwell/AppModel/Update/UpdateWindowContent.h"

namespace tarnwell {
namespace {

using C = UpdateController;
using Action = UpdateButton::Action;

// Expected texts name the version "2.0"; the build number 42 doesn't appear in them.
const AppRelease release{"2.0", 42, *URL::parse("https://example.com/2.zip"), "## New\n- Faster"};

// Gives an enabled controller with a known version and an https feed, so a test changes just what
// it is about. The running count defaults to 0, which keeps the commands warning out of tests that
// don't ask for it.
UpdateInputs inputs(C::State state, int running = 0) {
    UpdateInputs value;
    value.state = std::move(state);
    value.isEnabled = true;
    value.feedURL = URL::parse("https://updates.example.com/updates/latest.json");
    value.currentVersion = AppVersion{"1.5", 41};
    value.runningCommandCount = running;
    return value;
}

// Holds the parts of a button that the table compares. The help text is left out and has its own
// test.
struct ButtonLine {
    std::string title;
    Action action;
    bool isDefault;
    bool isEnabled;
    // Lets whole vectors be compared, so a missing, extra or reordered button fails as well as a
    // wrong one.
    friend bool operator==(const ButtonLine&, const ButtonLine&) = default;
};

std::vector<ButtonLine> buttons(const UpdateWindowContent& content) {
    std::vector<ButtonLine> out;
    for (const auto& b : content.buttons) out.push_back({b.title, b.action, b.isDefault, b.isEnabled});
    return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ButtonLine. Without it a failed comparison would print raw bytes instead of titles.
void PrintTo(const ButtonLine& line, std::ostream* out) {
    *out << line.title << (line.isDefault ? " (default)" : "") << (line.isEnabled ? "" : " (disabled)");
}

// One row of the state table. The notes flag is compared with whether the content carries a
// release.
struct WindowCase {
    const char* name;
    C::State state;
    std::string title;
    std::string message;
    bool showsNotes;
    std::vector<ButtonLine> buttons;
};

TEST(UpdatePresentationTests, EveryStateHasItsTitleMessageNotesAndButtons) {
    const ButtonLine later{"Later", Action::dismiss, false, true};
    const ButtonLine install{"Install and Restart", Action::install, true, true};
    // While an update is downloading, installing or restarting, the install button keeps its place
    // and default role but can't be pressed.
    const ButtonLine installBusy{"Install and Restart", Action::install, true, false};
    const ButtonLine close{"Close", Action::dismiss, false, true};
    // Holding a release isn't enough to show its notes: checking and restartRequired both hold one
    // and show none. "Try Again" also differs by state: after a failed check it checks again and
    // isn't the default, while after a failed install it installs again and is. Dismissing becomes
    // the default when the app is up to date.
    const std::vector<WindowCase> cases = {
        {"idle",
         C::Idle{},
         "Software Update",
         "You have Tarnwell 1.5.",
         false,
         {close, {"Check for Updates", Action::check, false, true}}},
        {"checking", C::Checking{release}, "Checking for updates…", "You have Tarnwell 1.5.", false, {close}},
        {"available",
         C::Available{release, std::nullopt},
         "Tarnwell 2.0 is available",
         "You have Tarnwell 1.5.",
         true,
         {later, install}},
        {"downloading",
         C::Downloading{release, 0.4},
         "Tarnwell 2.0 is available",
         "You have Tarnwell 1.5.",
         true,
         {later, installBusy}},
        {"installing",
         C::Installing{release},
         "Tarnwell 2.0 is available",
         "You have Tarnwell 1.5.",
         true,
         {later, installBusy}},
        {"restarting",
         C::Restarting{release},
         "Tarnwell 2.0 is installed",
         "You have Tarnwell 1.5.",
         true,
         {later, installBusy}},
        {"failed",
         C::Failed{"No network."},
         "Couldn't check for updates",
         "You have Tarnwell 1.5.",
         false,
         {close, {"Try Again", Action::check, false, true}}},
        {"installFailed",
         C::InstallFailed{release, "Disk full."},
         "Tarnwell 2.0 is available",
         "You have Tarnwell 1.5.",
         true,
         {later, {"Try Again", Action::install, true, true}}},
        {"restartRequired",
         C::RestartRequired{release, "No shell."},
         "Tarnwell 2.0 is installed",
         "Quit Tarnwell and open it again to use the new version.",
         false,
         {later, {"Quit Tarnwell", Action::quit, true, true}}},
        {"upToDate",
         C::UpToDate{},
         "Tarnwell 1.5 is up to date",
         "You have Tarnwell 1.5.",
         false,
         {{"Check Again", Action::check, false, true}, {"Close", Action::dismiss, true, true}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto content = updateWindowContent(inputs(test.state));
        EXPECT_EQ(content.title, test.title);
        EXPECT_EQ(content.message, test.message);
        EXPECT_EQ(content.release.has_value(), test.showsNotes);
        if (content.release) {
            EXPECT_EQ(*content.release, release);
        }
        EXPECT_EQ(buttons(content), test.buttons);
        // The inputs report no running commands here, so even the states with a release must not
        // warn.
        EXPECT_FALSE(content.commandsWarning);
    }
}

TEST(UpdatePresentationTests, StatusByState) {
    auto available = updateWindowContent(inputs(C::Available{release, std::nullopt}));
    // An offer without a failed check has no status part at all.
    EXPECT_FALSE(available.banner || available.progress || available.activity || available.confirmation);

    // The second member carries the message of a check that failed while a release was already
    // known. The window then shows the error beside the offer, and the install button stays
    // enabled.
    auto failure = updateWindowContent(inputs(C::Available{release, "The feed is down."}));
    ASSERT_TRUE(failure.banner);
    EXPECT_EQ(failure.banner->title, "Couldn't check for updates");
    EXPECT_EQ(failure.banner->message, "The feed is down.");
    EXPECT_EQ(failure.banner->symbol, "exclamationmark.triangle.fill");
    EXPECT_EQ(failure.banner->tint, PaletteColor::red);
    EXPECT_TRUE(failure.buttons[1].isEnabled);

    auto downloading = updateWindowContent(inputs(C::Downloading{release, 0.4}));
    ASSERT_TRUE(downloading.progress);
    // The fraction reaches the window unchanged, here 0.4.
    EXPECT_EQ(*downloading.progress, (UpdateDownloadProgress{0.4, "Downloading…"}));

    EXPECT_EQ(updateWindowContent(inputs(C::Installing{release})).activity,
              (UpdateActivity{"Installing…", false}));
    EXPECT_EQ(updateWindowContent(inputs(C::Restarting{release})).activity,
              (UpdateActivity{"Installed. Restarting…", false}));
    // Running commands change the wording of the restart: with 2 the text mentions stopping them,
    // with 0 above it doesn't.
    EXPECT_EQ(updateWindowContent(inputs(C::Restarting{release}, 2)).activity,
              (UpdateActivity{"Installed. Stopping commands and restarting…", false}));

    auto installFailed = updateWindowContent(inputs(C::InstallFailed{release, "Disk full."}));
    ASSERT_TRUE(installFailed.banner);
    EXPECT_EQ(installFailed.banner->title, "Couldn't install the update");
    EXPECT_EQ(installFailed.banner->message, "Disk full.");
    EXPECT_EQ(installFailed.banner->tint, PaletteColor::red);

    // The activity names the host of the feed set by the inputs helper, not its whole address.
    auto checking = updateWindowContent(inputs(C::Checking{std::nullopt}));
    EXPECT_EQ(checking.activity, (UpdateActivity{"Contacting updates.example.com", true}));

    // The update itself went in, so this is shown as blue information and not as a red error.
    auto required = updateWindowContent(inputs(C::RestartRequired{release, "No shell."}));
    ASSERT_TRUE(required.banner);
    EXPECT_EQ(required.banner->title, "Tarnwell couldn't restart itself");
    EXPECT_EQ(required.banner->message, "No shell.");
    EXPECT_EQ(required.banner->symbol, "info.circle.fill");
    EXPECT_EQ(required.banner->tint, PaletteColor::blue);

    auto upToDate = updateWindowContent(inputs(C::UpToDate{}));
    EXPECT_EQ(upToDate.confirmation, (UpdateConfirmation{"You have the latest version.",
                                                         "checkmark.circle.fill", PaletteColor::green}));

    auto idle = updateWindowContent(inputs(C::Idle{}));
    // Idle is the other state, besides a plain offer, that must leave all four parts empty.
    EXPECT_FALSE(idle.banner || idle.progress || idle.activity || idle.confirmation);
}

TEST(UpdatePresentationTests, InstallButtonHelpNamesTheRelease) {
    const auto content = updateWindowContent(inputs(C::Available{release, std::nullopt}));
    // Index 1 is the install button, since "Later" comes first whenever a release is offered.
    EXPECT_EQ(content.buttons[1].help, "Download Tarnwell 2.0, replace this copy with it, and open it");
}

TEST(UpdatePresentationTests, RunningCommandsWarningOnlyBesideARelease) {
    // One command takes the singular noun, more than one the plural.
    EXPECT_EQ(runningCommandsTitle(1), "1 running command will stop");
    EXPECT_EQ(runningCommandsTitle(3), "3 running commands will stop");

    auto one = updateWindowContent(inputs(C::Available{release, std::nullopt}, 1));
    ASSERT_TRUE(one.commandsWarning);
    EXPECT_EQ(one.commandsWarning->title, "1 running command will stop");
    EXPECT_EQ(one.commandsWarning->message,
              "Tarnwell stops the commands it runs when it restarts. Start them again afterwards.");
    EXPECT_EQ(one.commandsWarning->symbol, "terminal");
    EXPECT_EQ(one.commandsWarning->tint, PaletteColor::amber);
    // The warning stays up during the download, because the restart is still ahead.
    EXPECT_EQ(updateWindowContent(inputs(C::Downloading{release, 0.1}, 3)).commandsWarning->title,
              "3 running commands will stop");
    EXPECT_FALSE(updateWindowContent(inputs(C::Available{release, std::nullopt}, 0)).commandsWarning);
    // Without a release on offer nothing restarts, so nothing warns.
    EXPECT_FALSE(updateWindowContent(inputs(C::UpToDate{}, 2)).commandsWarning);
    // This state holds a release too, but the window offers quitting instead of installing, so the
    // warning must not appear.
    EXPECT_FALSE(updateWindowContent(inputs(C::RestartRequired{release, "x"}, 2)).commandsWarning);
}

TEST(UpdatePresentationTests, DisabledControllerShowsOnlyClose) {
    // The vector type is spelled out because a braced list of different state types has no common
    // type to deduce.
    for (const C::State& state : std::vector<C::State>{C::Idle{}, C::Available{release, std::nullopt}}) {
        // Both an offered release and 2 running commands are set, so the checks below prove that
        // the disabled flag overrides them.
        UpdateInputs value = inputs(state, 2);
        value.isEnabled = false;
        const auto content = updateWindowContent(value);
        EXPECT_EQ(content.title, "Updates are unavailable");
        EXPECT_EQ(content.message, "This build of Tarnwell has no version to compare releases with.");
        EXPECT_FALSE(content.release);
        EXPECT_FALSE(content.commandsWarning || content.banner || content.activity);
        // "Close" is the default here because it stands alone; in the idle window it isn't.
        EXPECT_EQ(buttons(content), (std::vector<ButtonLine>{{"Close", Action::dismiss, true, true}}));
    }
}

TEST(UpdatePresentationTests, UnknownCurrentVersion) {
    UpdateInputs value = inputs(C::UpToDate{});
    // Without a current version, title and message both put "unknown" in its place instead of
    // leaving a gap.
    value.currentVersion.reset();
    EXPECT_EQ(updateWindowTitle(value), "Tarnwell unknown is up to date");
    EXPECT_EQ(updateWindowMessage(value), "You have Tarnwell unknown.");
}

TEST(UpdatePresentationTests, FeedDescription) {
    const std::vector<std::pair<std::optional<URL>, std::string>> cases = {
        {std::nullopt, "Update feed"},
        {URL::parse("https://updates.example.com/updates/latest.json"), "updates.example.com"},
        {URL::parse("http://127.0.0.1:8080/feed.json"), "127.0.0.1"},
        // The host as written, escapes kept.
        {URL::parse("https://caf%C3%A9.example/feed.json"), "caf%C3%A9.example"},
        {URL::parse("file:///tmp/feeds/local%20feed.json"), "local feed.json"},
        {URL::parse("file:///"), "Update feed"},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(updateFeedDescription(url), expected) << (url ? url->absoluteString() : "none");
    }

    // After a failed check the window title already says what went wrong, so the banner is titled
    // with the feed and carries the error as its message.
    UpdateInputs value = inputs(C::Failed{"The file couldn't be read."});
    value.feedURL = URL::parse("file:///home/me/feed.json");
    auto failed = updateWindowContent(value);
    ASSERT_TRUE(failed.banner);
    EXPECT_EQ(failed.banner->title, "feed.json");
    EXPECT_EQ(failed.banner->message, "The file couldn't be read.");
    EXPECT_EQ(failed.banner->symbol, "exclamationmark.triangle.fill");
    // With the URL gone, the banner title must fall back to the generic text and not stay empty.
    value.feedURL.reset();
    EXPECT_EQ(updateWindowContent(value).banner->title, "Update feed");
}

TEST(UpdatePresentationTests, BannerContentPerState) {
    const UpdateBannerContent offer{"Tarnwell 2.0 is available",
                                    "arrow.down.circle.fill",
                                    PaletteColor::accent,
                                    "A newer version of Tarnwell is available",
                                    "Update",
                                    "See what's new and install Tarnwell 2.0"};
    // Downloading and installing share this banner, so its text doesn't change between the two
    // steps.
    const UpdateBannerContent installing{"Installing Tarnwell 2.0…",
                                         "arrow.down.circle.fill",
                                         PaletteColor::accent,
                                         "Tarnwell is updating itself",
                                         "Show",
                                         "Show the update's progress"};
    // Restarting differs from installing in its text alone; symbol, tint and button stay the same.
    UpdateBannerContent restarting = installing;
    restarting.text = "Restarting into Tarnwell 2.0…";
    const UpdateBannerContent reopen{"Reopen Tarnwell to finish updating to 2.0",
                                     "arrow.clockwise.circle.fill",
                                     PaletteColor::blue,
                                     "Tarnwell 2.0 is installed but couldn't restart itself",
                                     "Details",
                                     "Show how to finish the update"};
    // A known release keeps the offer up during a new check, after a failed check and after a
    // failed install. Error messages held by the state don't reach the banner. States without a
    // release give no banner, even a failed check.
    const std::vector<std::pair<C::State, std::optional<UpdateBannerContent>>> cases = {
        {C::Checking{release}, offer},
        {C::Available{release, "check failed"}, offer},
        {C::InstallFailed{release, "Disk full."}, offer},
        {C::Downloading{release, 0.4}, installing},
        {C::Installing{release}, installing},
        {C::Restarting{release}, restarting},
        {C::RestartRequired{release, "No shell."}, reopen},
        {C::Checking{std::nullopt}, std::nullopt},
        {C::Failed{"x"}, std::nullopt},
        {C::Idle{}, std::nullopt},
        {C::UpToDate{}, std::nullopt},
    };
    // The index goes into the failure message because the table rows have no names.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(updateBannerContent(cases[i].first), cases[i].second) << "case " << i;
    }
}

}  // namespace
}  // namespace tarnwell
