/*
 * Turns settings values into the texts and choices a settings window shows, and typed or picked
 * values back into settings. A source is edited by value: the `sourceWith` functions return a
 * changed copy, and `replaceSource` puts such a copy in its place in the list. The functions save
 * nothing themselves; those that change settings work on the `AppSettings` the caller passes in.
 */
#include "Tarnwell/AppModel/Settings/SettingsRules.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "TarnwellCore/Support/Text.h"
#include "TarnwellCore/Update/UpdateController.h"
#include "TarnwellCore/Update/UpdateError.h"

namespace tarnwell {

namespace {

// In ascending order, because `refreshIntervalChoices` sorts only when it adds a value.
constexpr double fixedRefreshMinutes[] = {1, 2, 5, 10, 15, 30};
// 2^63: the first double beyond a 64-bit signed integer.
constexpr double int64Bound = 9223372036854775808.0;

// Formats the double directly, without a cast, so counts beyond 64 bits still print. Only exactly
// 1 is singular: 0 gives "0 seconds".
std::string counted(double value, std::string_view unit) {
    std::string text = fmt::format("{:.0f} {}", value, unit);
    if (value != 1) text += 's';
    return text;
}

}  // namespace

Source blankSource() {
    return Source(Forge::github, std::nullopt, "");
}

void addSource(AppSettings& settings) {
    settings.sources.push_back(blankSource());
}

void removeSource(AppSettings& settings, std::size_t index) {
    // Checked first, since erasing at or past the end is undefined.
    if (index >= settings.sources.size()) return;
    settings.sources.erase(settings.sources.begin() + static_cast<std::ptrdiff_t>(index));
}

void replaceSource(AppSettings& settings, std::size_t index, const Source& source) {
    if (index >= settings.sources.size()) return;
    settings.sources[index] = source;
}

// The counterpart of `sourceWithHost`: the empty text returned here for a default host becomes
// that default again there.
std::string hostFieldText(const Source& source) {
    if (source.host == defaultHost(source.forge)) return {};
    return source.host;
}

Source sourceWithHost(const Source& source, const std::string& typed) {
    // Blanks alone would normalise to an empty host, which names no server: they count as no host.
    std::optional<std::string> host;
    if (!text::trimmed(typed).empty()) host = typed;
    return Source(source.forge, std::move(host), source.owner);
}

Source sourceWithForge(const Source& source, Forge forge) {
    // An empty optional lets the new forge's default apply; passing the old default on would pin
    // the row to the wrong server.
    std::optional<std::string> host;
    if (source.host != defaultHost(source.forge)) host = source.host;
    return Source(forge, std::move(host), source.owner);
}

Source sourceWithOwner(const Source& source, const std::string& typed) {
    Source changed = source;
    changed.owner = typed;
    return changed;
}

std::string_view ownerPrompt(Forge forge) {
    return forge == Forge::gitlab ? "group/subgroup" : "organization";
}

bool showsOwnerHint(const Source& source) {
    return text::trimmed(source.owner).empty();
}

std::vector<double> refreshIntervalChoices(double current) {
    std::vector<double> choices;
    for (double minutes : fixedRefreshMinutes) choices.push_back(minutes * 60);
    // Compared exactly, in seconds. With 90 the list becomes 60, 90, 120, 300, 600, 900, 1800;
    // with 300 it keeps its six entries.
    if (std::find(choices.begin(), choices.end(), current) == choices.end()) {
        choices.push_back(current);
        std::sort(choices.begin(), choices.end());
    }
    return choices;
}

std::string refreshIntervalLabel(double seconds) {
    const double minutes = seconds / 60;
    if (minutes == 1) return "1 minute";
    // The range test keeps the cast defined. The upper bound is exclusive because 2^63 itself does
    // not fit; larger values go on to the double arithmetic below.
    if (minutes == std::round(minutes) && minutes >= -int64Bound && minutes < int64Bound) {
        return fmt::format("{} minutes", static_cast<std::int64_t>(minutes));
    }
    // Whole seconds only, and a unit whose count is zero is left out.
    const double whole = std::round(seconds);
    // Seconds are rounded before the split, so 59.6 becomes 60 and reads "1 minute", not "60
    // seconds". 90 splits into 1 and 30.
    const double wholeMinutes = std::trunc(whole / 60);
    const double restSeconds = whole - wholeMinutes * 60;
    std::vector<std::string> parts;
    if (wholeMinutes != 0) parts.push_back(counted(wholeMinutes, "minute"));
    if (restSeconds != 0) parts.push_back(counted(restSeconds, "second"));
    // Reached when the value rounds to zero, such as 0.4; exactly 0 has already returned "0
    // minutes".
    if (parts.empty()) return counted(0, "second");
    std::string label = parts.front();
    if (parts.size() > 1) label += ", " + parts.back();
    return label;
}

std::string cliPathLabel(Forge forge) {
    return fmt::format("{} CLI ({})", displayName(forge), cliName(forge));
}

std::string cliPathPrompt(const std::optional<AppModel::CLIStatus>& status) {
    // Shows the detected tool, not the resolved one that `cliStatusLine` reports.
    if (!status || !status->detected) return std::string(toolNotFoundPrompt);
    return status->detected->string();
}

std::string cliPathFieldText(const std::optional<std::string>& path) {
    return path.value_or(std::string());
}

std::optional<std::string> cliPathSetting(const std::string& typed) {
    if (typed.empty()) return std::nullopt;
    return typed;
}

CLIStatusLine cliStatusLine(Forge forge, const std::optional<AppModel::CLIStatus>& status) {
    // A resolved path wins, with or without an override. A missing status counts as no override
    // and gets the install hint, so the last line is left for an override that did not resolve.
    if (status && status->resolved) {
        return {"checkmark.circle.fill", "Found at " + status->resolved->string(), false,
                PaletteColor::green};
    }
    if (!status || !status->hasOverride) {
        return {"xmark.circle.fill",
                fmt::format("Not found. Install the `{}` package with your package manager.", cliName(forge)),
                true, PaletteColor::red};
    }
    return {"xmark.circle.fill", "No executable at this path", false, PaletteColor::red};
}

std::int64_t checkIntervalHours() {
    // Computed once, on the first call; the integer division drops any part of an hour.
    static const std::int64_t hours =
        std::chrono::duration_cast<std::chrono::seconds>(UpdateController::defaultCheckInterval).count() /
        3600;
    return hours;
}

std::string updatesFooterText(bool updatesEnabled, bool checksForUpdates) {
    // Tested first: without updates the automatic-check setting makes no difference to the text.
    if (!updatesEnabled) {
        return "This build has no version to compare releases with, so it can't check for updates.";
    }
    if (!checksForUpdates) {
        return fmt::format(
            "Tarnwell checks {} only when you choose Check for Updates…, and asks before installing "
            "anything.",
            tarnwellDownloadSiteName);
    }
    return fmt::format(
        "Tarnwell checks {} at launch and every {} hours, and asks before installing anything.",
        tarnwellDownloadSiteName, checkIntervalHours());
}

std::string versionText(const std::optional<AppVersion>& version) {
    if (!version) return "Unknown";
    return fmt::format("{} ({})", version->version, version->build);
}

Banner settingsSaveErrorBanner(const std::string& error) {
    return {"settings-save", "Couldn't save settings", error, "exclamationmark.triangle.fill",
            PaletteColor::red};
}

}  // namespace tarnwell
