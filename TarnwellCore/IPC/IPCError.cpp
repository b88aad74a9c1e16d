/*
 * Formats an IPCError for display and rewrites NUL bytes in its message before the constructor
 * stores it.
 */
#include "TarnwellCore/IPC/IPCError.h"

namespace tarnwell {

std::string IPCError::description() const {
    return "IPCError(" + std::to_string(code_) + "): " + message();
}

std::string IPCError::withVisibleNULs(std::string message) {
    if (message.find('\0') == std::string::npos) return message;
    std::string visible;
    // Each NUL adds one character, so eight fit without regrowing.
    visible.reserve(message.size() + 8);
    for (char c : message) {
        if (c == '\0') {
            visible += "\\0";
        } else {
            visible += c;
        }
    }
    return visible;
}

}  // namespace tarnwell
