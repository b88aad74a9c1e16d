#pragma once

#include <string>

#include "Tarnwell/AppModel/Common/PaletteColor.h"

namespace tarnwell {

// A line with a symbol in one colour ("You have the latest version.").
struct UpdateConfirmation {
    std::string text;
    std::string symbol;
    PaletteColor tint = PaletteColor::green;
    friend bool operator==(const UpdateConfirmation&, const UpdateConfirmation&) = default;
};

}  // namespace tarnwell
