#pragma once

#include <string>
#include <string_view>

namespace tarnwell {

// Turns what a command wrote for a terminal into plain lines: control sequences (colours, cursor moves,
// window titles, hyperlinks) are removed and carriage-return redraws keep only their last version.
class TerminalText {
  public:
    TerminalText() = delete;

    // Keeps TAB and LF, never returns a CR; ends with an LF exactly when the filtered text did.
    static std::string clean(std::string_view text);
};

}  // namespace tarnwell
