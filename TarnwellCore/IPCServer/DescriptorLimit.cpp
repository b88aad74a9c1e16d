/*
 * Reads and raises the process's soft descriptor limit, and works out what share of it to keep
 * back; a limit that cannot be read counts as 1024.
 */
#include "TarnwellCore/IPCServer/DescriptorLimit.h"

#include <sys/resource.h>

#include <algorithm>

namespace tarnwell {

namespace {

std::size_t asSize(rlim_t value) {
    if (value == RLIM_INFINITY) return static_cast<std::size_t>(-1);
    return static_cast<std::size_t>(value);
}

}  // namespace

std::size_t DescriptorLimit::raiseToHardLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(ceiling)
                                                          : std::min<rlim_t>(limit.rlim_max, ceiling);
    // Only ever raises: a soft limit already above the ceiling stays. If setrlimit fails, limit
    // keeps the old value.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return asSize(limit.rlim_cur);
}

std::size_t DescriptorLimit::current() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    return asSize(limit.rlim_cur);
}

// 1024 gives max(256, 512) = 512, 400 gives max(100, 200) = 200, and 8192 gives 2048.
std::size_t DescriptorLimit::reserve(std::size_t limit) {
    return std::max(limit / 4, std::min<std::size_t>(limit / 2, 512));
}

}  // namespace tarnwell
