#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

// A UTF-8 string seen as UTF-16 code units, as the regular-expression engine counts them, with the way
// back to UTF-8 byte offsets and the character (grapheme cluster) boundaries of the string.
class UTF16Text {
  public:
    explicit UTF16Text(std::string_view utf8);

    const std::u16string& units() const { return units_; }
    std::size_t size() const { return units_.size(); }
    // Byte offset in the UTF-8 string of a UTF-16 offset that is a character boundary.
    std::size_t utf8Offset(std::size_t utf16Offset) const { return utf8Offsets_.at(utf16Offset); }
    bool isCharacterBoundary(std::size_t utf16Offset) const {
        return utf16Offset < boundaries_.size() && boundaries_[utf16Offset];
    }

  private:
    std::u16string units_;
    std::vector<std::size_t> utf8Offsets_;
    std::vector<bool> boundaries_;
};

std::size_t utf16Length(std::string_view utf8);

// The characters (grapheme clusters) of a UTF-8 string, in order.
std::vector<std::string_view> characters(std::string_view utf8);

}  // namespace tarnwell
