/*
 * Passes window requests to one process-wide handler, kept in a function-local static that is
 * created empty on first use, whichever method comes first.
 */
#include "Tarnwell/UI/Shell/WindowRouter.h"

#include <utility>

namespace tarnwell::ui {

namespace {
std::function<void(WindowRouter::Window)>& handler() {
    static std::function<void(WindowRouter::Window)> value;
    return value;
}
}  // namespace

void WindowRouter::setHandler(std::function<void(Window)> newHandler) {
    handler() = std::move(newHandler);
}

void WindowRouter::open(Window window) {
    if (handler()) handler()(window);
}

}  // namespace tarnwell::ui
