#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The parts of the Unicode rules of Text.h that need ICU's tables: Text.h answers ASCII itself and asks
// here for everything else. Kept apart so that a program can supply these from elsewhere (the MCP helper
// loads them only when a text first needs them) while sharing the rest.
namespace tarnwell::text::unicode {

// Space, line and paragraph separators (Zs, Zl, Zp).
bool isSeparator(char32_t c);
std::string lowercased(std::string_view text);
std::string caseFolded(std::string_view text);
int caseInsensitiveCompare(std::string_view a, std::string_view b);
bool containsCaseInsensitive(std::string_view haystack, std::string_view needle);
std::size_t graphemeCount(std::string_view text);
std::string graphemePrefix(std::string_view text, std::size_t count);
std::string nfc(std::string_view text);
bool hasNumericType(char32_t c);

}  // namespace tarnwell::text::unicode
