#pragma once

#include <string_view>

namespace tarnwell::NotesRenderer {

// The prefixes are ASCII and no other character lower-cases into one of their letters, so comparing
// ASCII letters without case is the same as lower-casing the whole text first.
bool hasASCIIPrefixIgnoringCase(std::string_view text, std::string_view lowercasePrefix);

// Whether text begins with "http://" or "https://" in any letter case.
bool hasWebSchemePrefix(std::string_view text);

}  // namespace tarnwell::NotesRenderer
