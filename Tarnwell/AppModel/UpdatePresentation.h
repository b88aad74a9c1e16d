#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Tarnwell/AppModel/AppModel.h"
#include "Tarnwell/AppModel/Banners.h"
#include "Tarnwell/AppModel/PaletteColor.h"
#include "TarnwellCore/Support/URL.h"
#include "TarnwellCore/Update/AppRelease.h"
#include "TarnwellCore/Update/AppVersion.h"
#include "TarnwellCore/Update/UpdateController.h"

namespace tarnwell {

// Everything the update window and the update banner are derived from.
struct UpdateInputs {
    UpdateController::State state = UpdateController::Idle{};
    bool isEnabled = false;
    std::optional<URL> feedURL;
    std::optional<AppVersion> currentVersion;
    int runningCommandCount = 0;
};

UpdateInputs updateInputs(const AppModel& model);

// One button of the update window's button row.
struct UpdateButton {
    enum class Action {
        // Closes the window ("Close", "Later").
        dismiss,
        install,
        // A check the user asked for ("Try Again", "Check Again", "Check for Updates").
        check,
        // Quits the app through its orderly shutdown.
        quit,
    };
    std::string title;
    Action action = Action::dismiss;
    // Run by the Return key.
    bool isDefault = false;
    bool isEnabled = true;
    std::string help;
    friend bool operator==(const UpdateButton&, const UpdateButton&) = default;
};

// A spinner with a line of text.
struct UpdateActivity {
    std::string text;
    // The callout font (contacting the feed) rather than the caption font (installing, restarting).
    bool isCallout = false;
    friend bool operator==(const UpdateActivity&, const UpdateActivity&) = default;
};

struct UpdateDownloadProgress {
    // 0 to below 1.
    double fraction = 0;
    std::string label;
    friend bool operator==(const UpdateDownloadProgress&, const UpdateDownloadProgress&) = default;
};

// A line with a symbol in one colour ("You have the latest version.").
struct UpdateConfirmation {
    std::string text;
    std::string symbol;
    PaletteColor tint = PaletteColor::green;
    friend bool operator==(const UpdateConfirmation&, const UpdateConfirmation&) = default;
};

// The update window, top to bottom: header (title, message), release notes, the running-commands warning,
// the status (at most one of banner, progress, activity, confirmation) and the button row.
struct UpdateWindowContent {
    std::string title;
    std::string message;
    // The release whose notes are shown; none while a check the user asked for runs.
    std::optional<AppRelease> release;
    std::optional<Banner> commandsWarning;
    std::optional<Banner> banner;
    std::optional<UpdateDownloadProgress> progress;
    std::optional<UpdateActivity> activity;
    std::optional<UpdateConfirmation> confirmation;
    std::vector<UpdateButton> buttons;
    friend bool operator==(const UpdateWindowContent&, const UpdateWindowContent&) = default;
};

// The banner above the lists while an update is on offer or under way.
struct UpdateBannerContent {
    std::string text;
    std::string systemImage;
    PaletteColor tint = PaletteColor::accent;
    std::string help;
    std::string button;
    std::string buttonHelp;
    friend bool operator==(const UpdateBannerContent&, const UpdateBannerContent&) = default;
};

// "1 running command will stop", "3 running commands will stop".
std::string runningCommandsTitle(int count);
// The feed's host as written, else (a file feed) its last path component, else "Update feed".
std::string updateFeedDescription(const std::optional<URL>& feedURL);
// The current version, or "unknown".
std::string currentVersionText(const std::optional<AppVersion>& version);

std::string updateWindowTitle(const UpdateInputs& inputs);
std::string updateWindowMessage(const UpdateInputs& inputs);
UpdateWindowContent updateWindowContent(const UpdateInputs& inputs);

// None when there is nothing to show.
std::optional<UpdateBannerContent> updateBannerContent(const UpdateController::State& state);

}  // namespace tarnwell
