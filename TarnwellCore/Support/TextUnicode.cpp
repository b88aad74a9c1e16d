/*
 * Applies ICU's Unicode rules to text that may hold any characters. The string functions convert
 * UTF-8 to ICU's UTF-16 strings, work there, and convert back when they return text, so the
 * indexes inside count UTF-16 units and not bytes. Character boundaries come from one break
 * iterator per thread, lent out through a scoped object. Failures that ICU reports through a
 * status code become exceptions.
 */
#include "TarnwellCore/Support/TextUnicode.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/normlzr.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

namespace tarnwell::text::unicode {
namespace {

// ICU measures text in 32-bit signed lengths.
std::int32_t icuLength(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::length_error("Text is too long for Unicode processing");
    }
    return static_cast<std::int32_t>(text.size());
}

icu::UnicodeString toUnicode(std::string_view text) {
    // Ill-formed sequences become U+FFFD here, so the functions built on this conversion never see
    // invalid text.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), icuLength(text)));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Creating a break iterator loads rule data; each thread keeps one and points it at new text per call.
icu::BreakIterator& characterBreaks() {
    // If creation throws, the variable stays uninitialised and the thread's next call tries again.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !made) {
            throw std::runtime_error("ICU character break iterator unavailable");
        }
        return made;
    }();
    return *iterator;
}

// Points the shared iterator at `text` for the lifetime of this object and detaches it afterwards, so no
// iterator outlives the text it refers to.
class CharacterBreaks {
  public:
    // `text` must outlive this object. Keep only one alive per thread at a time: a second would
    // point the same iterator at its own text under the first.
    explicit CharacterBreaks(const icu::UnicodeString& text) : iterator_(characterBreaks()) {
        iterator_.setText(text);
    }
    ~CharacterBreaks() {
        // Static because the iterator goes on referring to it after this destructor has returned.
        static const icu::UnicodeString empty;
        iterator_.setText(empty);
    }
    CharacterBreaks(const CharacterBreaks&) = delete;
    CharacterBreaks& operator=(const CharacterBreaks&) = delete;
    icu::BreakIterator* operator->() { return &iterator_; }

  private:
    icu::BreakIterator& iterator_;
};

icu::UnicodeString nfcOf(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance; it must not be deleted.
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("ICU NFC normaliser unavailable");
    }
    icu::UnicodeString out = normalizer->normalize(text, status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("ICU NFC normalisation failed");
    }
    return out;
}

}  // namespace

bool isSeparator(char32_t c) {
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string lowercased(std::string_view text) {
    return toUTF8(toUnicode(text).toLower(icu::Locale::getRoot()));
}

std::string caseFolded(std::string_view text) {
    return toUTF8(toUnicode(text).foldCase(U_FOLD_CASE_DEFAULT));
}

int caseInsensitiveCompare(std::string_view a, std::string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t result = icu::Normalizer::compare(
        toUnicode(a), toUnicode(b), U_COMPARE_IGNORE_CASE | U_COMPARE_CODE_POINT_ORDER | U_FOLD_CASE_DEFAULT,
        status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("ICU case-insensitive comparison failed");
    }
    // Only the sign of ICU's result carries meaning, so it is reduced to the -1, 0 and 1 that the
    // ASCII path returns.
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

bool containsCaseInsensitive(std::string_view haystack, std::string_view needle) {
    // Normalising comes after folding because folding can leave text that is not in Form C. With
    // both sides in the same form, canonically equivalent spellings match unit for unit.
    const icu::UnicodeString folded = nfcOf(toUnicode(haystack).foldCase(U_FOLD_CASE_DEFAULT));
    const icu::UnicodeString wanted = nfcOf(toUnicode(needle).foldCase(U_FOLD_CASE_DEFAULT));
    // Declared after `folded`, so it is destroyed first and detaches the iterator while the text
    // still exists.
    CharacterBreaks breaks(folded);
    // Each retry starts one unit further on, so overlapping candidates are tried too. For "x" in
    // "x", U+0302, "x", the match at 0 fails because 1 lies inside a character; the match at 2 has
    // boundaries at 2 and 3 and succeeds.
    for (std::int32_t at = folded.indexOf(wanted); at >= 0; at = folded.indexOf(wanted, at + 1)) {
        if (breaks->isBoundary(at) && breaks->isBoundary(at + wanted.length())) {
            return true;
        }
    }
    return false;
}

std::size_t graphemeCount(std::string_view text) {
    const icu::UnicodeString unicode = toUnicode(text);
    CharacterBreaks breaks(unicode);
    std::size_t count = 0;
    // Position 0 is a boundary but ends no character, so counting starts with the next one. Empty
    // text has none and gives 0.
    breaks->first();
    while (breaks->next() != icu::BreakIterator::DONE) {
        ++count;
    }
    return count;
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
    const icu::UnicodeString unicode = toUnicode(text);
    CharacterBreaks breaks(unicode);
    std::int32_t end = breaks->first();
    for (std::size_t taken = 0; taken < count; ++taken) {
        const std::int32_t next = breaks->next();
        if (next == icu::BreakIterator::DONE) break;
        // Holds the last boundary reached: a `count` of 0 leaves it at 0, and text that runs out
        // early is returned whole.
        end = next;
    }
    // The substring only borrows the characters of `unicode`, which lives until the conversion is
    // done.
    return toUTF8(unicode.tempSubString(0, end));
}

std::string nfc(std::string_view text) {
    return toUTF8(nfcOf(toUnicode(text)));
}

bool hasNumericType(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace tarnwell::text::unicode
