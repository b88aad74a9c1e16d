/*
 * Turns a category and a message into one escaped line, then hands it either to the caller's
 * writer or to syslog. Escaping walks the bytes and also recognises the UTF-8 sequences of the C1
 * controls and the two Unicode separators; other bytes pass through unchanged.
 */
#include "TarnwellCore/Support/SystemLog.h"

#include <fmt/format.h>
#include <syslog.h>

#include <mutex>

namespace tarnwell {

std::string escapedForLog(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            escaped += "\\n";
        } else if (byte == '\r') {
            escaped += "\\r";
        } else if (byte == '\t') {
            escaped += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            escaped += fmt::format("\\x{:02x}", byte);
        } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // C1 controls, NEL (U+0085) among them, which some log readers take as a line break.
            escaped += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else if (byte == 0xe2 && text.substr(i + 1, 1) == "\x80" && i + 2 < text.size() &&
                   (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
            // E2 80 A8 is U+2028 and E2 80 A9 is U+2029; the last byte picks the escape.
            escaped += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            escaped.push_back(text[i]);
        }
    }
    return escaped;
}

void systemLog(std::string_view category, std::string_view message, const SystemLogWriter& writer) {
    const std::string line = escapedForLog(category) + ": " + escapedForLog(message);
    if (writer) {
        writer(LOG_ERR, line);
        return;
    }
    static std::once_flag opened;
    // Concurrent first callers wait here until the log has been opened once.
    std::call_once(opened, [] { ::openlog(TARNWELL_BUNDLE_IDENTIFIER, LOG_PID, LOG_USER); });
    ::syslog(LOG_ERR, "%s", line.c_str());
}

}  // namespace tarnwell
