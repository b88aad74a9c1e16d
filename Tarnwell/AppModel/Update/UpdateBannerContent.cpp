/*
 * Maps the update controller's state to the banner above the lists, or to none. It is a pure
 * function of the state: two small builders hold the wording shared by several states, and a visit
 * picks one of them or fills in the restart banner directly.
 */
#include "Tarnwell/AppModel/Update/UpdateBannerContent.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "TarnwellCore/Update/AppRelease.h"

namespace tarnwell {

std::optional<UpdateBannerContent> updateBannerContent(const UpdateController::State& state) {
    auto offer = [](const AppRelease& release) {
        return UpdateBannerContent{"Tarnwell " + release.version + " is available",
                                   "arrow.down.circle.fill",
                                   PaletteColor::accent,
                                   "A newer version of Tarnwell is available",
                                   "Update",
                                   "See what's new and install Tarnwell " + release.version};
    };
    // Shared by downloading, installing and restarting, which differ only in the text. The button
    // reads "Show" because the update is already under way.
    auto progress = [](std::string text) {
        return UpdateBannerContent{
            std::move(text), "arrow.down.circle.fill",    PaletteColor::accent, "Tarnwell is updating itself",
            "Show",          "Show the update's progress"};
    };
    // The return type is spelled out because the branches return different types, while std::visit
    // needs the same one for each state.
    return std::visit(
        [&](const auto& value) -> std::optional<UpdateBannerContent> {
            using S = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<S, UpdateController::Checking>) {
                // While a check runs the banner keeps offering the release known before it.
                if (value.previous) return offer(*value.previous);
                return std::nullopt;
            } else if constexpr (std::is_same_v<S, UpdateController::Available> ||
                                 std::is_same_v<S, UpdateController::InstallFailed>) {
                // A failed install shows the same offer as before it; the error text appears in
                // the update window, not here.
                return offer(value.release);
            } else if constexpr (std::is_same_v<S, UpdateController::Downloading> ||
                                 std::is_same_v<S, UpdateController::Installing>) {
                return progress("Installing Tarnwell " + value.release.version + "…");
            } else if constexpr (std::is_same_v<S, UpdateController::Restarting>) {
                return progress("Restarting into Tarnwell " + value.release.version + "…");
            } else if constexpr (std::is_same_v<S, UpdateController::RestartRequired>) {
                return UpdateBannerContent{
                    "Reopen Tarnwell to finish updating to " + value.release.version,
                    "arrow.clockwise.circle.fill",
                    PaletteColor::blue,
                    "Tarnwell " + value.release.version + " is installed but couldn't restart itself",
                    "Details",
                    "Show how to finish the update"};
            } else {
                // States not named above, such as Idle, UpToDate and Failed, show no banner.
                return std::nullopt;
            }
        },
        state);
}

}  // namespace tarnwell
