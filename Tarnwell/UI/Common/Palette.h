#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <array>
#include <cstdint>
#include <functional>

namespace tarnwell::ui {

// The appearance a colour is drawn in. Qt 6.4 has no colour-scheme setting: a palette whose window is
// darker than its text is dark.
enum class Appearance { dark, light };

// A colour with one value for a dark appearance and one for every other, each 0xRRGGBB. It holds no
// appearance: it is resolved whenever it is drawn.
struct DynamicColor {
    std::uint32_t dark;
    std::uint32_t light;

    QColor resolve(Appearance appearance) const;
    QColor resolve(const QPalette& palette) const;
    // In the application's current palette.
    QColor resolve() const;
    friend bool operator==(const DynamicColor&, const DynamicColor&) = default;
};

// The app's shared colours: five status colours, the accent and six tints. Views take every colour from
// here and resolve it against the palette they draw with, so a change between light and dark reaches
// colours already on screen.
namespace Palette {

inline constexpr DynamicColor green{0x93B59B, 0x4E7A5A};
inline constexpr DynamicColor red{0xD0938E, 0x9E5550};
inline constexpr DynamicColor amber{0xCDB07E, 0x8C6D3A};
inline constexpr DynamicColor blue{0x96AAC6, 0x4F6A8C};
inline constexpr DynamicColor purple{0xA9A3E6, 0x5F58A8};

// Background tints of avatars without an image; the order is fixed so a name always gets the same tint.
inline constexpr std::array<DynamicColor, 6> series{{
    {0x5D578F, 0x8A84C9},
    {0x4E6C57, 0x7FA58A},
    {0x7D6343, 0xC29A6B},
    {0x4B6080, 0x7B97BC},
    {0x7C5552, 0xBE8A86},
    {0x625A78, 0x9A8FB2},
}};

Appearance appearance(const QPalette& palette);

// The dark value in a dark appearance, the other in every other case; each byte over 255, alpha 1.
QColor resolve(Appearance appearance, std::uint32_t dark, std::uint32_t light);

// The app's accent colour: the "AccentColor" entry of the app's resources ("#RRGGBB"), else the palette's
// highlight colour.
QColor accent(const QPalette& palette);
QColor accent();

// The colour of links drawn on `background` (the window, or the base of a text view): the palette's link
// colour, made lighter on a dark background or darker on a light one until it stands out from it by a
// contrast ratio of at least 4.5, as text must.
QColor link(const QPalette& palette, QPalette::ColorRole background = QPalette::Window);
// The contrast ratio of two colours (1 to 21), alpha ignored.
double contrast(const QColor& a, const QColor& b);

// Runs `apply` now and again after every change of the application's palette, for as long as `context`
// lives. For views that hand a resolved colour to Qt (a style sheet, a palette role) instead of resolving it
// while painting. When `context` is a widget, the widgets of its window have the new palette by the time
// `apply` runs, so it may read its colours from them.
void watch(QObject* context, std::function<void()> apply);

}  // namespace Palette

}  // namespace tarnwell::ui
