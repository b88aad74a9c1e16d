#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Tarnwell/AppModel/Common/Banners.h"
#include "Tarnwell/AppModel/Update/UpdateActivity.h"
#include "Tarnwell/AppModel/Update/UpdateButton.h"
#include "Tarnwell/AppModel/Update/UpdateConfirmation.h"
#include "Tarnwell/AppModel/Update/UpdateDownloadProgress.h"
#include "Tarnwell/AppModel/Update/UpdateInputs.h"
#include "TarnwellCore/Support/URL.h"
#include "TarnwellCore/Update/AppRelease.h"
#include "TarnwellCore/Update/AppVersion.h"

namespace tarnwell {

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

// "1 running command will stop", "3 running commands will stop".
std::string runningCommandsTitle(int count);
// The feed's host as written, else (a file feed) its last path component, else "Update feed".
std::string updateFeedDescription(const std::optional<URL>& feedURL);
// The current version, or "unknown".
std::string currentVersionText(const std::optional<AppVersion>& version);

std::string updateWindowTitle(const UpdateInputs& inputs);
std::string updateWindowMessage(const UpdateInputs& inputs);
UpdateWindowContent updateWindowContent(const UpdateInputs& inputs);

}  // namespace tarnwell
