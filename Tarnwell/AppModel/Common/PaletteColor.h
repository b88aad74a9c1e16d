#pragma once

namespace tarnwell {

// The palette colour a piece of the interface is drawn in, named without any appearance: the widgets
// resolve it for light or dark. `secondary` is the platform's secondary foreground colour.
enum class PaletteColor { accent, green, red, amber, blue, purple, secondary };

}  // namespace tarnwell
