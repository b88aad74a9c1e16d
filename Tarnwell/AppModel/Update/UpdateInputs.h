#pragma once

#include <optional>

#include "Tarnwell/AppModel/State/AppModel.h"
#include "TarnwellCore/Support/URL.h"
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

}  // namespace tarnwell
