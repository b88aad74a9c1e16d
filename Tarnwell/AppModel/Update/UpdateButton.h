#pragma once

#include <string>

namespace tarnwell {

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

}  // namespace tarnwell
