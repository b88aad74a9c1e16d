/*
 * Derives the update window's title, message, body and buttons from one UpdateInputs value,
 * without touching the model. updateWindowContent sets title and message first, then picks one of
 * two bodies: one for states that show a release with its install button, one for the rest. A
 * disabled updater ends early with a lone Close button. Each state is handled in several functions
 * here, so a new state has to be considered in the title, the message, displayedRelease and the
 * matching body.
 */
#include "Tarnwell/AppModel/Update/UpdateWindowContent.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace tarnwell {

namespace {

using State = UpdateController::State;
using Action = UpdateButton::Action;

constexpr const char* warningSymbol = "exclamationmark.triangle.fill";

// The release the window shows notes for: the controller's release, except while a check the user asked
// for runs (the window then shows only that check). restartRequired carries a release, but the controller
// does not offer it any more.
std::optional<AppRelease> displayedRelease(const State& state) {
    return std::visit(
        [](const auto& value) -> std::optional<AppRelease> {
            using S = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<S, UpdateController::Available> ||
                          std::is_same_v<S, UpdateController::Downloading> ||
                          std::is_same_v<S, UpdateController::Installing> ||
                          std::is_same_v<S, UpdateController::Restarting> ||
                          std::is_same_v<S, UpdateController::InstallFailed>) {
                return value.release;
            } else {
                // An empty result is what sends updateWindowContent to the body without a release.
                return std::nullopt;
            }
        },
        state);
}

// States in which an update is under way or already installed, so Install must not be pressed
// again.
bool isBusy(const State& state) {
    return std::holds_alternative<UpdateController::Downloading>(state) ||
           std::holds_alternative<UpdateController::Installing>(state) ||
           std::holds_alternative<UpdateController::Restarting>(state) ||
           std::holds_alternative<UpdateController::RestartRequired>(state);
}

// Gives an enabled button without help text; a caller that needs something else changes the
// result, as the install button does.
UpdateButton button(std::string title, Action action, bool isDefault = false) {
    return {std::move(title), action, isDefault, true, {}};
}

// Expects a state for which displayedRelease gives a release. Adds at most one of banner, progress
// and activity, while the warning about running commands can appear beside any of them.
void addReleaseBody(const UpdateInputs& inputs, const AppRelease& release, UpdateWindowContent& content) {
    content.release = release;
    if (inputs.runningCommandCount >= 1) {
        content.commandsWarning = Banner{"runningCommands", runningCommandsTitle(inputs.runningCommandCount),
                                         "Tarnwell stops the commands it runs when it restarts. Start them "
                                         "again afterwards.",
                                         "terminal", PaletteColor::amber};
    }
    const State& state = inputs.state;
    if (const auto* available = std::get_if<UpdateController::Available>(&state)) {
        // An offer can carry the error of a check that failed; the window then shows the release
        // and the error together.
        if (available->checkFailure) {
            content.banner = Banner{"checkFailure", "Couldn't check for updates", *available->checkFailure,
                                    warningSymbol, PaletteColor::red};
        }
    } else if (const auto* downloading = std::get_if<UpdateController::Downloading>(&state)) {
        content.progress = UpdateDownloadProgress{downloading->progress, "Downloading…"};
    } else if (std::holds_alternative<UpdateController::Installing>(state)) {
        content.activity = UpdateActivity{"Installing…", false};
    } else if (std::holds_alternative<UpdateController::Restarting>(state)) {
        // The text mentions commands under the same condition as the warning above, a count of at
        // least 1, so the two agree.
        content.activity =
            UpdateActivity{inputs.runningCommandCount >= 1 ? "Installed. Stopping commands and restarting…"
                                                           : "Installed. Restarting…",
                           false};
    } else if (const auto* failed = std::get_if<UpdateController::InstallFailed>(&state)) {
        content.banner = Banner{"installFailure", "Couldn't install the update", failed->message,
                                warningSymbol, PaletteColor::red};
    }

    // The retry after a failed install is the same install action under another title.
    UpdateButton install = button(
        std::holds_alternative<UpdateController::InstallFailed>(state) ? "Try Again" : "Install and Restart",
        Action::install, true);
    // The button stays in place but is disabled while work runs: off for Downloading, on for
    // Available and InstallFailed.
    install.isEnabled = !isBusy(state);
    install.help = "Download Tarnwell " + release.version + ", replace this copy with it, and open it";
    content.buttons = {button("Later", Action::dismiss), install};
}

// Handles the states without a release to show. The final branch takes what is left, such as Idle,
// and offers a check.
void addBodyWithoutRelease(const UpdateInputs& inputs, UpdateWindowContent& content) {
    const State& state = inputs.state;
    if (std::holds_alternative<UpdateController::Checking>(state)) {
        content.activity = UpdateActivity{"Contacting " + updateFeedDescription(inputs.feedURL), true};
        content.buttons = {button("Close", Action::dismiss)};
    } else if (const auto* failed = std::get_if<UpdateController::Failed>(&state)) {
        // The banner's title names the feed because the window's title already says that the check
        // failed.
        content.banner = Banner{"checkFailure", updateFeedDescription(inputs.feedURL), failed->message,
                                warningSymbol, PaletteColor::red};
        content.buttons = {button("Close", Action::dismiss), button("Try Again", Action::check)};
    } else if (const auto* required = std::get_if<UpdateController::RestartRequired>(&state)) {
        content.banner = Banner{"restartRequired", "Tarnwell couldn't restart itself", required->message,
                                "info.circle.fill", PaletteColor::blue};
        // Quit is the default because the new version is used only after the app is opened again.
        content.buttons = {button("Later", Action::dismiss), button("Quit Tarnwell", Action::quit, true)};
    } else if (std::holds_alternative<UpdateController::UpToDate>(state)) {
        content.confirmation =
            UpdateConfirmation{"You have the latest version.", "checkmark.circle.fill", PaletteColor::green};
        content.buttons = {button("Check Again", Action::check), button("Close", Action::dismiss, true)};
    } else {
        content.buttons = {button("Close", Action::dismiss), button("Check for Updates", Action::check)};
    }
}

}  // namespace

// Only 1 takes the singular; a count of 3 gives "3 running commands will stop". The caller here
// asks only for counts of 1 or more.
std::string runningCommandsTitle(int count) {
    if (count == 1) return "1 running command will stop";
    return std::to_string(count) + " running commands will stop";
}

// Gives a short name for the feed: its host, else the last part of its path, else a general
// phrase. A file feed whose path ends in "feed.json" is shown as "feed.json".
std::string updateFeedDescription(const std::optional<URL>& feedURL) {
    if (!feedURL) return "Update feed";
    // A file feed ("file:///…") has an empty host: it is named by its file.
    if (auto host = feedURL->host(); host && !host->empty()) return *host;
    const auto components = feedURL->pathComponents();
    if (!components.empty()) return components.back();
    return "Update feed";
}

std::string currentVersionText(const std::optional<AppVersion>& version) {
    return version ? version->version : "unknown";
}

// A disabled updater wins over whatever the state says, as it does in the message and the buttons.
std::string updateWindowTitle(const UpdateInputs& inputs) {
    if (!inputs.isEnabled) return "Updates are unavailable";
    return std::visit(
        [&](const auto& state) -> std::string {
            using S = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<S, UpdateController::Checking>) {
                return "Checking for updates…";
            } else if constexpr (std::is_same_v<S, UpdateController::Available> ||
                                 std::is_same_v<S, UpdateController::Downloading> ||
                                 std::is_same_v<S, UpdateController::Installing> ||
                                 std::is_same_v<S, UpdateController::InstallFailed>) {
                // A failed install keeps this title, since the release is still on offer and the
                // banner tells of the failure.
                return "Tarnwell " + state.release.version + " is available";
            } else if constexpr (std::is_same_v<S, UpdateController::Restarting> ||
                                 std::is_same_v<S, UpdateController::RestartRequired>) {
                return "Tarnwell " + state.release.version + " is installed";
            } else if constexpr (std::is_same_v<S, UpdateController::Failed>) {
                return "Couldn't check for updates";
            } else if constexpr (std::is_same_v<S, UpdateController::Idle>) {
                return "Software Update";
            } else {
                return "Tarnwell " + currentVersionText(inputs.currentVersion) + " is up to date";
            }
        },
        inputs.state);
}

// The restart case is singled out because naming the running version would not tell the user what
// to do next.
std::string updateWindowMessage(const UpdateInputs& inputs) {
    if (!inputs.isEnabled) return "This build of Tarnwell has no version to compare releases with.";
    if (std::holds_alternative<UpdateController::RestartRequired>(inputs.state))
        return "Quit Tarnwell and open it again to use the new version.";
    return "You have Tarnwell " + currentVersionText(inputs.currentVersion) + ".";
}

UpdateWindowContent updateWindowContent(const UpdateInputs& inputs) {
    UpdateWindowContent content;
    content.title = updateWindowTitle(inputs);
    content.message = updateWindowMessage(inputs);
    if (!inputs.isEnabled) {
        // Close is the only button, so it is also the one Return presses.
        content.buttons = {button("Close", Action::dismiss, true)};
        return content;
    }
    // Whether a release is displayed is the only test here; the chosen body looks at the state
    // again for its details.
    if (auto release = displayedRelease(inputs.state)) {
        addReleaseBody(inputs, *release, content);
    } else {
        addBodyWithoutRelease(inputs, content);
    }
    return content;
}

}  // namespace tarnwell
