#include "TarnwellCore/Support/SystemLog.h"

#include <syslog.h>

#include <mutex>
#include <string>

namespace tarnwell {

void systemLog(std::string_view category, std::string_view message) {
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog(TARNWELL_BUNDLE_IDENTIFIER, LOG_PID, LOG_USER); });
    const std::string line = std::string(category) + ": " + std::string(message);
    ::syslog(LOG_NOTICE, "%s", line.c_str());
}

}  // namespace tarnwell
