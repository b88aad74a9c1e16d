#pragma once

class QWidget;

namespace tarnwell::ui {

// Gives the top-level `window` the size its content asks for, within the free area of the screen it is on
// (or will open on): never larger than that area, and never asking for a smallest size that is. Content
// that does not fit scrolls or elides.
void fitWindowToScreen(QWidget* window);

}  // namespace tarnwell::ui
