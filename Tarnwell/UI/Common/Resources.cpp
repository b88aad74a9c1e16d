#include "Tarnwell/UI/Common/Resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initializeTarnwellUIResources() {
    Q_INIT_RESOURCE(TarnwellUI);
}

namespace tarnwell::ui {

void initializeResources() {
    static const bool done = [] {
        initializeTarnwellUIResources();
        return true;
    }();
    (void)done;
}

}  // namespace tarnwell::ui
