#pragma once

#include <optional>
#include <string>

#include "Tarnwell/AppModel/Common/PaletteColor.h"
#include "TarnwellCore/Update/UpdateController.h"

namespace tarnwell {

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

// None when there is nothing to show.
std::optional<UpdateBannerContent> updateBannerContent(const UpdateController::State& state);

}  // namespace tarnwell
