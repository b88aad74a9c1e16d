#include "TarnwellCore/Support/Thread.h"

#include <pthread.h>

namespace tarnwell {

std::string truncatedThreadName(std::string_view name) {
    if (name.size() <= maxThreadNameBytes) return std::string(name);
    std::size_t end = maxThreadNameBytes;
    // Back up over continuation bytes so the cut falls before a whole character.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return std::string(name.substr(0, end));
}

void setCurrentThreadName(std::string_view name) {
    const std::string truncated = truncatedThreadName(name);
    pthread_setname_np(pthread_self(), truncated.c_str());
}

}  // namespace tarnwell
