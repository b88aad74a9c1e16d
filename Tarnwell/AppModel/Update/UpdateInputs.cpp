/*
 * Gathers the update window's and banner's inputs from the model; without an update controller,
 * state, isEnabled and feedURL keep their defaults.
 */
#include "Tarnwell/AppModel/Update/UpdateInputs.h"

namespace tarnwell {

UpdateInputs updateInputs(const AppModel& model) {
    UpdateInputs inputs;
    if (const auto& updates = model.updates()) {
        inputs.state = updates->state();
        inputs.isEnabled = updates->isEnabled();
        inputs.feedURL = updates->feedURL();
    }
    inputs.currentVersion = model.currentVersion();
    inputs.runningCommandCount = model.runningCommandCount();
    return inputs;
}

}  // namespace tarnwell
