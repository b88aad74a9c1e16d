#include "Tarnwell/UI/Shell/MallocArenas.h"

#include <malloc.h>

namespace tarnwell::ui {

void limitMallocArenas() {
#ifdef M_ARENA_MAX
    // The main thread keeps the main arena; the other threads are few and mostly idle.
    ::mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace tarnwell::ui
