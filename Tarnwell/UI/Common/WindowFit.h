#pragma once

#include <QSize>

class QWidget;

namespace tarnwell::ui {

// Gives the top-level `window` the size its content asks for, within the free area of the screen it is on
// (or will open on): never larger than that area, and never asking for a smallest size that is. Content
// that does not fit scrolls or elides.
void fitWindowToScreen(QWidget* window);

// The largest size a top-level window may take on the screen `window` is on (or will open on): its free
// area less room for the frame the window manager adds.
QSize screenRoom(const QWidget* window);

// Keeps the top-level `window` on the screen it opens on at the size it already has: a size larger than the
// room of the screen's free area is cut down to it, though never below the window's smallest size, and a
// window placed past the area's edges (a frame remembered from a larger screen) is moved back onto it, or to
// its top left when it is larger. A window that was never placed is left to the window manager.
void keepWindowOnScreen(QWidget* window);

}  // namespace tarnwell::ui
