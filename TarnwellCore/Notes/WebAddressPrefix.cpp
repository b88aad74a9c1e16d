#include "TarnwellCore/Notes/WebAddressPrefix.h"

namespace tarnwell::NotesRenderer {

bool hasASCIIPrefixIgnoringCase(std::string_view text, std::string_view lowercasePrefix) {
    // Keeps text[i] in range below.
    if (text.size() < lowercasePrefix.size()) return false;
    for (std::size_t i = 0; i < lowercasePrefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowercasePrefix[i]) return false;
    }
    return true;
}

bool hasWebSchemePrefix(std::string_view text) {
    return hasASCIIPrefixIgnoringCase(text, "http://") || hasASCIIPrefixIgnoringCase(text, "https://");
}

}  // namespace tarnwell::NotesRenderer
