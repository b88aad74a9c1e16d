#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tarnwell {

// Hands one finished line and its syslog priority to the log. Tests pass their own to see what is written.
using SystemLogWriter = std::function<void(int priority, const std::string& line)>;

// Writes one line to the system log (syslog) at error level, with the bundle identifier as ident and the
// category at the start of the message: "updates: Update check failed: …". Messages carry text from
// outside (a feed's version, a server's error), so control characters are escaped: a message stays one
// line and can't forge another. Without a writer the line goes to syslog.
void systemLog(std::string_view category, std::string_view message, const SystemLogWriter& writer = {});

// The text with every control character (C0, DEL, C1) and the Unicode line and paragraph separators
// written as an escape: "\n", "\r", "\t", otherwise "\x1b" or "\u2028".
std::string escapedForLog(std::string_view text);

}  // namespace tarnwell
