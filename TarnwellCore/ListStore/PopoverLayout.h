#pragma once

namespace tarnwell {

// How tall the list inside the tray popover may be, and whether it scrolls. Lengths are in points, as
// measured by the popover: the list's content, the popover's other parts (the chrome) and the usable
// screen height.
struct PopoverLayout {
    // Screen space kept free besides the popover.
    static constexpr double screenMargin = 40;
    // Height of the whole popover when the list is empty.
    static constexpr double minimumHeight = 240;

    double listHeight = 0;
    // The content is taller than the room available.
    bool scrolls = false;

    PopoverLayout(bool isEmpty, double contentHeight, double chromeHeight, double screenHeight);

    // The popover's height: the chrome (negative or not-a-number counted as 0) plus the list.
    double totalHeight(double chromeHeight) const;

    // Floating-point equality: a not-a-number height equals nothing.
    friend bool operator==(const PopoverLayout&, const PopoverLayout&) = default;
};

}  // namespace tarnwell
