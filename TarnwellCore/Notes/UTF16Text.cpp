/*
 * Decodes UTF-8 into UTF-16 units while recording where each unit began, then marks the grapheme
 * boundaries that ICU finds in those units. A match found in the units can thus be mapped back to
 * bytes, and characters() uses the same tables to cut its input into clusters. The three members
 * are filled once in the constructor and share one index, running from 0 to size() inclusive.
 */
#include "TarnwellCore/Notes/UTF16Text.h"

#include <unicode/ubrk.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <memory>

namespace tarnwell {

namespace {

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};
using BreakIterator = std::unique_ptr<UBreakIterator, BreakIteratorCloser>;

// Opening a break iterator loads its rules; cloning a ready one is cheap.
BreakIterator characterBreakIterator() {
    // The static initializer runs once, even with several threads; a failed open leaves null for
    // good, and each later call then takes the code point fallback.
    static UBreakIterator* prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* iterator = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        return U_SUCCESS(status) ? iterator : nullptr;
    }();
    if (!prototype) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    BreakIterator clone(ubrk_clone(prototype, &status));
    return U_SUCCESS(status) ? std::move(clone) : nullptr;
}

// Calls visit(utf16Offset) for every character boundary of units, start and end included.
template <typename Visit>
void forEachBoundary(const std::u16string& units, Visit visit) {
    BreakIterator iterator = characterBreakIterator();
    UErrorCode status = U_ZERO_ERROR;
    if (iterator) ubrk_setText(iterator.get(), units.data(), static_cast<int32_t>(units.size()), &status);
    if (!iterator || U_FAILURE(status)) {
        // Without ICU's rules every code point stands alone.
        for (std::size_t i = 0; i <= units.size(); ++i) {
            // Skipping trail units keeps a surrogate pair whole; offset size() is visited too, as
            // ICU does with the end of the text.
            if (i == units.size() || !U16_IS_TRAIL(units[i])) visit(i);
        }
        return;
    }
    for (int32_t b = ubrk_first(iterator.get()); b != UBRK_DONE; b = ubrk_next(iterator.get())) {
        visit(static_cast<std::size_t>(b));
    }
}

}  // namespace

UTF16Text::UTF16Text(std::string_view utf8) {
    units_.reserve(utf8.size());
    utf8Offsets_.reserve(utf8.size() + 1);
    const auto length = static_cast<int32_t>(utf8.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(utf8.data(), i, length, c);
        // Ill-formed bytes become U+FFFD, so the units stay valid UTF-16 and the offsets keep
        // pointing into the original bytes.
        if (c < 0) c = 0xFFFD;
        utf8Offsets_.push_back(static_cast<std::size_t>(start));
        if (U_IS_BMP(c)) {
            units_.push_back(static_cast<char16_t>(c));
        } else {
            units_.push_back(U16_LEAD(c));
            units_.push_back(U16_TRAIL(c));
            // Never a boundary, so never looked up for a link.
            utf8Offsets_.push_back(static_cast<std::size_t>(start));
        }
    }
    // The extra entry gives the end offset a byte position. For "a😀" (5 bytes, 3 units) the
    // offsets are 0, 1, 1, 5 and the boundaries 0, 1 and 3.
    utf8Offsets_.push_back(utf8.size());
    boundaries_.assign(units_.size() + 1, false);
    forEachBoundary(units_, [this](std::size_t b) { boundaries_[b] = true; });
}

std::size_t utf16Length(std::string_view utf8) {
    std::size_t count = 0;
    const auto length = static_cast<int32_t>(utf8.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(utf8.data(), i, length, c);
        // An ill-formed sequence counts as one unit, matching the U+FFFD the constructor stores,
        // so both agree on the length.
        count += (c >= 0 && !U_IS_BMP(c)) ? 2 : 1;
    }
    return count;
}

std::vector<std::string_view> characters(std::string_view utf8) {
    const UTF16Text text(utf8);
    std::vector<std::string_view> result;
    std::size_t previous = 0;
    // Offset 0 is where the first character starts, so the search begins at 1; empty input yields
    // no characters.
    for (std::size_t i = 1; i <= text.size(); ++i) {
        if (!text.isCharacterBoundary(i)) continue;
        const std::size_t end = text.utf8Offset(i);
        result.push_back(utf8.substr(previous, end - previous));
        previous = end;
    }
    return result;
}

}  // namespace tarnwell
