#pragma once

#include <functional>

namespace tarnwell::ui {

// Opens the app's windows by name from anywhere in the interface (a banner's button, a menu item), so that
// no widget needs to know who owns the windows. The app installs the handler at start-up; tests install
// their own. Main thread only.
class WindowRouter {
  public:
    enum class Window { main, update, settings };

    static void setHandler(std::function<void(Window)> handler);
    // Opens (or brings forward) `window` and activates the app; does nothing without a handler.
    static void open(Window window);
};

}  // namespace tarnwell::ui
