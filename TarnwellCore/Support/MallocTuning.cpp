#include "TarnwellCore/Support/MallocTuning.h"

#include <malloc.h>

namespace tarnwell {

void tuneMalloc() {
#ifdef M_ARENA_MAX
    // The main thread keeps the main arena; the other threads are few and mostly idle.
    ::mallopt(M_ARENA_MAX, 2);
#endif
    // glibc's own starting values, kept from now on: blocks from 128 KiB up are mapped of their own and
    // given back when freed, and a heap gives back its top once 128 KiB of it lie unused.
    constexpr int threshold = 128 * 1024;
    ::mallopt(M_MMAP_THRESHOLD, threshold);
    ::mallopt(M_TRIM_THRESHOLD, threshold);
}

}  // namespace tarnwell
