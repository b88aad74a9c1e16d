/*
 * Reads the system clock and shifts its seconds since 1970 to the 2001 epoch.
 */
#include "TarnwellCore/Support/Date.h"

#include <chrono>

namespace tarnwell {

Date Date::now() {
    using namespace std::chrono;
    const auto since1970 = duration<double>(system_clock::now().time_since_epoch()).count();
    return fromUnixSeconds(since1970);
}

}  // namespace tarnwell
