/*
 * Copies text between single quotes, leaving the quotes briefly for each inner one: it's becomes
 * 'it'\''s'.
 */
#include "TarnwellCore/Support/ShellQuoting.h"

namespace tarnwell {

std::string shellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

}  // namespace tarnwell
