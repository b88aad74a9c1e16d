#include "TarnwellCore/ListStore/PopoverLayout.h"

#include <algorithm>
#include <cmath>

namespace tarnwell {

namespace {

double zeroIfNegativeOrNaN(double value) {
    return (std::isnan(value) || value < 0) ? 0 : value;
}

}  // namespace

PopoverLayout::PopoverLayout(bool isEmpty, double contentHeight, double chromeHeight, double screenHeight) {
    const double available =
        zeroIfNegativeOrNaN(screenHeight - screenMargin - zeroIfNegativeOrNaN(chromeHeight));
    const double content = zeroIfNegativeOrNaN(contentHeight);
    // The empty list fills the popover up to the minimum height; the chrome is taken as measured here, so a
    // negative chrome makes the empty popover taller rather than being ignored.
    const double emptyHeight = minimumHeight - chromeHeight;
    const double wanted = (isEmpty && content <= emptyHeight) ? emptyHeight : content;
    listHeight = std::min(available, wanted);
    scrolls = content > available;
}

double PopoverLayout::totalHeight(double chromeHeight) const {
    return zeroIfNegativeOrNaN(chromeHeight) + listHeight;
}

}  // namespace tarnwell
