/*
 * Checks the rules behind the settings window: interval choices and labels, editing of sources,
 * command line tool status, update texts, and the shell commands offered for setup. The source
 * helpers return a changed copy that is then put back by index, so they can be compared without
 * any window. Text fields are mostly stored as typed and judged separately, with the host as the
 * exception, since it is normalised on the way in. The last test runs a quoted path through a real
 * shell, so it needs one on the machine and a writable temporary directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Tarnwell/AppModel/Settings/MCPSetupCommands.h"
#include "Tarnwell/AppModel/Settings/SettingsRules.h"

namespace tarnwell {
namespace {

TEST(SettingsRulesTests, RefreshChoicesKeepACustomIntervalInItsPlace) {
    const std::vector<double> fixed{60, 120, 300, 600, 900, 1800};
    EXPECT_EQ(refreshIntervalChoices(300), fixed);
    EXPECT_EQ(refreshIntervalChoices(60), fixed);
    // A value outside the fixed list is inserted in ascending order, 90 between 60 and 120, so the
    // current setting can still be shown as selected. A listed value adds nothing, which avoids a
    // duplicate.
    EXPECT_EQ(refreshIntervalChoices(90), (std::vector<double>{60, 90, 120, 300, 600, 900, 1800}));
    EXPECT_EQ(refreshIntervalChoices(3600), (std::vector<double>{60, 120, 300, 600, 900, 1800, 3600}));
    // Compared as exact numbers: 300.5 is not taken for 300 and becomes a seventh choice.
    EXPECT_EQ(refreshIntervalChoices(300.5).size(), 7u);
}

TEST(SettingsRulesTests, RefreshIntervalLabels) {
    // Seconds are rounded first and split afterwards: 150.4 becomes 150, hence 2 minutes, 30
    // seconds, and 179.8 becomes 180. Hours are never formed, so 3600 reads as 60 minutes. The
    // last case is 6e20 / 60 = 1e19 minutes, above the signed 64-bit maximum of about 9.2e18.
    const std::pair<double, std::string> cases[] = {
        {60, "1 minute"},
        {120, "2 minutes"},
        {1800, "30 minutes"},
        {3600, "60 minutes"},
        {90, "1 minute, 30 seconds"},
        {121, "2 minutes, 1 second"},
        {150.4, "2 minutes, 30 seconds"},
        // Rounding to whole seconds can land on a whole minute: the zero seconds are left out.
        {179.8, "3 minutes"},
        {61, "1 minute, 1 second"},
        // Minutes beyond a 64-bit integer are still written out, not wrapped.
        {6e20, "10000000000000000000 minutes"},
    };
    for (const auto& [seconds, label] : cases) EXPECT_EQ(refreshIntervalLabel(seconds), label) << seconds;
}

TEST(SettingsRulesTests, HostFieldShowsThePromptOnThePublicHostAndNormalisesWhatIsStored) {
    const Source publicGitHub(Forge::github, std::nullopt, "acme");
    EXPECT_EQ(publicGitHub.host, "github.com");
    // The stored host is filled in even when none was given, but the field stays empty so that its
    // prompt can show.
    EXPECT_EQ(hostFieldText(publicGitHub), "");

    // The leading blank is trimmed and the capitals are lowered before storing, while the owner is
    // carried over untouched.
    const Source typed = sourceWithHost(publicGitHub, " GitHub.Example.COM");
    EXPECT_EQ(typed.host, "github.example.com");
    EXPECT_EQ(typed.owner, "acme");
    EXPECT_EQ(hostFieldText(typed), "github.example.com");

    // Emptied: back to the public host, and the field shows its prompt again.
    const Source cleared = sourceWithHost(typed, "");
    EXPECT_EQ(cleared.host, "github.com");
    EXPECT_EQ(hostFieldText(cleared), "");
    // Blanks alone are no host either: an empty host would name no server.
    EXPECT_EQ(sourceWithHost(typed, " \t").host, "github.com");

    // A GitLab row on GitHub's public host names it explicitly.
    const Source gitlabOnGitHub(Forge::gitlab, std::string("github.com"), "g");
    EXPECT_EQ(hostFieldText(gitlabOnGitHub), "github.com");
}

TEST(SettingsRulesTests, ForgeChangeMovesOnlyThePublicHost) {
    // The host was GitHub's public one, so it is swapped for GitLab's. A self-hosted name, as in
    // the next case, is the user's own and survives the change of forge.
    const Source moved = sourceWithForge(Source(Forge::github, std::nullopt, "acme"), Forge::gitlab);
    EXPECT_EQ(moved, Source(Forge::gitlab, std::string("gitlab.com"), "acme"));

    const Source selfHosted(Forge::github, std::string("git.corp.example"), "team");
    EXPECT_EQ(sourceWithForge(selfHosted, Forge::gitlab),
              Source(Forge::gitlab, std::string("git.corp.example"), "team"));

    const Source back = sourceWithForge(moved, Forge::github);
    EXPECT_EQ(back.host, "github.com");
}

TEST(SettingsRulesTests, SourcesAddRemoveAndOwners) {
    AppSettings settings;
    // Adding twice gives two identical blank rows: duplicates are not merged, so rows can only be
    // told apart by index.
    addSource(settings);
    addSource(settings);
    ASSERT_EQ(settings.sources.size(), 2u);
    EXPECT_EQ(settings.sources[0], Source(Forge::github, std::string("github.com"), ""));
    EXPECT_TRUE(showsOwnerHint(settings.sources[0]));

    replaceSource(settings, 1, sourceWithOwner(settings.sources[1], "  \n"));
    // The owner is kept exactly as typed, blanks and line break included. The hint looks past the
    // blanks, so this row still counts as having no owner, whereas " acme " does not.
    EXPECT_EQ(settings.sources[1].owner, "  \n");
    EXPECT_TRUE(showsOwnerHint(settings.sources[1]));
    replaceSource(settings, 1, sourceWithOwner(settings.sources[1], " acme "));
    EXPECT_EQ(settings.sources[1].owner, " acme ");
    EXPECT_FALSE(showsOwnerHint(settings.sources[1]));

    // A row that went away meanwhile changes nothing.
    const AppSettings before = settings;
    // With two rows, 2 is the first index past the end and 5 lies well beyond it. Both are ignored
    // and must not touch memory outside the list.
    removeSource(settings, 2);
    replaceSource(settings, 5, blankSource());
    EXPECT_EQ(settings, before);

    // The second row moves up to index 0, recognisable by its owner with the blanks around it.
    removeSource(settings, 0);
    ASSERT_EQ(settings.sources.size(), 1u);
    EXPECT_EQ(settings.sources[0].owner, " acme ");

    EXPECT_EQ(ownerPrompt(Forge::github), "organization");
    EXPECT_EQ(ownerPrompt(Forge::gitlab), "group/subgroup");
}

TEST(SettingsRulesTests, ToolRows) {
    using Status = AppModel::CLIStatus;
    EXPECT_EQ(cliPathLabel(Forge::github), "GitHub CLI (gh)");
    EXPECT_EQ(cliPathLabel(Forge::gitlab), "GitLab CLI (glab)");

    EXPECT_EQ(cliPathPrompt(std::nullopt), "Not found");
    EXPECT_EQ(cliPathPrompt(Status{}), "Not found");
    // The prompt shows the first path of the status, although the second one is in use here. It
    // tells what applies without an override, which is what an emptied field returns to.
    EXPECT_EQ(cliPathPrompt(Status{"/usr/bin/gh", "/opt/gh", true}), "/usr/bin/gh");

    EXPECT_EQ(cliPathFieldText(std::nullopt), "");
    EXPECT_EQ(cliPathSetting(""), std::nullopt);
    EXPECT_EQ(cliPathSetting("/opt/gh "), "/opt/gh ");
    // Only a truly empty field means "no override". Blanks are passed on as typed and not trimmed
    // away.
    EXPECT_EQ(cliPathSetting("   "), "   ");

    struct Case {
        std::string name;
        Forge forge;
        std::optional<Status> status;
        CLIStatusLine line;
    };
    // "Found at" names the second path, the one in use; in the override case the first is missing
    // altogether. Without a path in use, the override flag picks the message: an override that
    // can't be run is reported as such, even though the first path is filled, and only the other
    // two cases suggest installing the package.
    const Case cases[] = {
        {"found",
         Forge::github,
         Status{"/usr/bin/gh", "/usr/bin/gh", false},
         {"checkmark.circle.fill", "Found at /usr/bin/gh", false, PaletteColor::green}},
        {"override in use",
         Forge::github,
         Status{std::nullopt, "/opt/gh", true},
         {"checkmark.circle.fill", "Found at /opt/gh", false, PaletteColor::green}},
        {"nothing found",
         Forge::github,
         Status{},
         {"xmark.circle.fill", "Not found. Install the `gh` package with your package manager.", true,
          PaletteColor::red}},
        {"no status",
         Forge::gitlab,
         std::nullopt,
         {"xmark.circle.fill", "Not found. Install the `glab` package with your package manager.", true,
          PaletteColor::red}},
        {"override not executable",
         Forge::gitlab,
         Status{"/usr/bin/glab", std::nullopt, true},
         {"xmark.circle.fill", "No executable at this path", false, PaletteColor::red}},
    };
    for (const Case& c : cases) EXPECT_EQ(cliStatusLine(c.forge, c.status), c.line) << c.name;
}

TEST(SettingsRulesTests, UpdatesTexts) {
    EXPECT_EQ(checkIntervalHours(), 6);
    EXPECT_EQ(updatesFooterText(false, true),
              "This build has no version to compare releases with, so it can't check for updates.");
    // Without a version to compare, the automatic setting makes no difference to the text.
    EXPECT_EQ(updatesFooterText(false, false), updatesFooterText(false, true));
    EXPECT_EQ(
        updatesFooterText(true, false),
        "Tarnwell checks tarnwell.dev only when you choose Check for Updates…, and asks before installing "
        "anything.");
    // The number in this sentence has to agree with checkIntervalHours, checked at the top of this
    // test.
    EXPECT_EQ(
        updatesFooterText(true, true),
        "Tarnwell checks tarnwell.dev at launch and every 6 hours, and asks before installing anything.");

    EXPECT_EQ(versionText(AppVersion{"1.4", 27}), "1.4 (27)");
    EXPECT_EQ(versionText(std::nullopt), "Unknown");

    const Banner banner = settingsSaveErrorBanner("Disk full");
    EXPECT_EQ(banner.title, "Couldn't save settings");
    EXPECT_EQ(banner.message, "Disk full");
    EXPECT_EQ(banner.symbol, "exclamationmark.triangle.fill");
    EXPECT_EQ(banner.tint, PaletteColor::red);
}

TEST(MCPSetupCommandsTests, CommandTexts) {
    // The path is quoted even though nothing in it needs quoting, so the command has one shape for
    // all paths.
    EXPECT_EQ(registerServerCommand("/opt/Tarnwell.app/Contents/MacOS/tarnwell-mcp"),
              "claude mcp add tarnwell -- '/opt/Tarnwell.app/Contents/MacOS/tarnwell-mcp'");
    // A single quote can't be escaped inside single quotes, so it is written by closing the
    // quotes, adding an escaped quote and opening them again: it's becomes 'it'\''s'. The
    // backslash is doubled here only for the C++ literal. $HOME stays as it is, since single
    // quotes stop expansion.
    EXPECT_EQ(registerServerCommand("/home/me/My Apps/it's $HOME/tarnwell-mcp"),
              "claude mcp add tarnwell -- '/home/me/My Apps/it'\\''s $HOME/tarnwell-mcp'");
    // An empty text still has to give a pair of quotes; otherwise the argument would vanish and
    // the ones after it would move up.
    EXPECT_EQ(shellQuoted(""), "''");
    EXPECT_EQ(shellQuoted("''"), "''\\'''\\'''");
    EXPECT_EQ(channelsCommand, "claude --dangerously-load-development-channels server:tarnwell");
}

// What a real shell makes of the quoted word: exactly the text, one argument, nothing expanded or run.
TEST(MCPSetupCommandsTests, QuotedPathSurvivesARealShell) {
    // Holds what a shell would otherwise act on: spaces, both kinds of quote, a variable, two
    // forms of command substitution, a backslash, separators and wildcards.
    const std::string path = "/tmp/My Apps/it's \"quoted\" $HOME `id` $(id) \\ ;|&*?[a]/tarnwell-mcp";
    // The process id in the name keeps test processes that run at the same time from writing to
    // one file.
    const std::filesystem::path output =
        std::filesystem::temp_directory_path() / ("tarnwell-quote-" + std::to_string(::getpid()) + ".txt");
    // system() hands the line to /bin/sh, as a paste into a terminal would.
    const std::string line =
        "set -- " + shellQuoted(path) + "; printf '%s|%s' \"$#\" \"$1\" > " + shellQuoted(output.string());
    // "set --" makes the quoted word the shell's positional parameters, and printf writes their
    // count and the first one. If the path were split at a blank, the count would exceed 1. A
    // failed run ends the test here, before a missing or partial file is read.
    ASSERT_EQ(std::system(line.c_str()), 0);
    std::ifstream in(output);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(output);
    // The leading "1|" proves a single argument, and the rest must match the path character for
    // character.
    EXPECT_EQ(written, "1|" + path);
}

}  // namespace
}  // namespace tarnwell
