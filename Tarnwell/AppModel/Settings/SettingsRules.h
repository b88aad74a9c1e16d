#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tarnwell/AppModel/Common/Banners.h"
#include "Tarnwell/AppModel/Common/PaletteColor.h"
#include "Tarnwell/AppModel/State/AppModel.h"
#include "TarnwellCore/Model/AppSettings.h"
#include "TarnwellCore/Model/Forge.h"
#include "TarnwellCore/Model/Source.h"
#include "TarnwellCore/Update/AppVersion.h"

namespace tarnwell {

// What the settings window shows and how its controls change the settings, without any widget.

inline constexpr std::string_view sourcesHeader = "Sources";
inline constexpr std::string_view addSourceTitle = "Add Source";
inline constexpr std::string_view sourcesFooter =
    "Tarnwell lists the open pull requests you authored in these GitHub organizations and GitLab groups.";
inline constexpr std::string_view ownerHint = "Enter an owner. Tarnwell skips this source until it has one.";
inline constexpr std::string_view removeSourceHelp = "Remove this source";
inline constexpr std::string_view refreshHeader = "Refresh";
inline constexpr std::string_view refreshPickerLabel = "Refresh every";
inline constexpr std::string_view toolsHeader = "Command-Line Tools";
inline constexpr std::string_view toolsFooter = "Leave a path empty to find the tool automatically.";
inline constexpr std::string_view toolNotFoundPrompt = "Not found";
inline constexpr std::string_view updatesHeader = "Updates";
inline constexpr std::string_view automaticChecksTitle = "Check for updates automatically";
inline constexpr std::string_view currentVersionLabel = "Current version";

// --- Sources ---------------------------------------------------------------------------------------------

// A new row: GitHub on its public host, no owner yet.
Source blankSource();
void addSource(AppSettings& settings);
// An index past the end (the row went away meanwhile) changes nothing.
void removeSource(AppSettings& settings, std::size_t index);
// Source `index` replaced, only while the index is still within the array.
void replaceSource(AppSettings& settings, std::size_t index, const Source& source);

// The host field is empty on the forge's public host, so that its prompt shows.
std::string hostFieldText(const Source& source);
// The row's source with the typed host, normalised; an empty or blank text gives the forge's public host.
Source sourceWithHost(const Source& source, const std::string& typed);
// On the old forge's public host the row moves to the new forge's public host; a self-hosted host stays.
Source sourceWithForge(const Source& source, Forge forge);
Source sourceWithOwner(const Source& source, const std::string& typed);
std::string_view ownerPrompt(Forge forge);
// The owner is blank: the model skips the source, and the row says so.
bool showsOwnerHint(const Source& source);

// --- Refresh interval ------------------------------------------------------------------------------------

// 1, 2, 5, 10, 15 and 30 minutes in seconds; a current value that is none of them joins in sorted order,
// so a custom interval always shows selected.
std::vector<double> refreshIntervalChoices(double current);
// "1 minute", "30 minutes", else minutes and seconds in words ("1 minute, 30 seconds").
std::string refreshIntervalLabel(double seconds);

// --- Tool locations --------------------------------------------------------------------------------------

// "GitHub CLI (gh)".
std::string cliPathLabel(Forge forge);
// The found tool, or "Not found".
std::string cliPathPrompt(const std::optional<AppModel::CLIStatus>& status);
// The field's text: an absent path is empty.
std::string cliPathFieldText(const std::optional<std::string>& path);
// The typed text as typed; an empty text removes the key.
std::optional<std::string> cliPathSetting(const std::string& typed);

struct CLIStatusLine {
    std::string symbol;
    std::string text;
    // The text is Markdown (the install command shows as code); the found path never is.
    bool isMarkdown = false;
    PaletteColor tint = PaletteColor::red;
    friend bool operator==(const CLIStatusLine&, const CLIStatusLine&) = default;
};
CLIStatusLine cliStatusLine(Forge forge, const std::optional<AppModel::CLIStatus>& status);

// --- Updates ---------------------------------------------------------------------------------------------

// The default interval between automatic checks, in whole hours.
std::int64_t checkIntervalHours();
std::string updatesFooterText(bool updatesEnabled, bool checksForUpdates);
// "1.4 (27)", or "Unknown".
std::string versionText(const std::optional<AppVersion>& version);

// --- Banners ---------------------------------------------------------------------------------------------

// "Couldn't save settings" with the save error.
Banner settingsSaveErrorBanner(const std::string& error);

}  // namespace tarnwell
