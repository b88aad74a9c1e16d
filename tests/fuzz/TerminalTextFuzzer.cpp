// Command output as the output tail reads it (bytes decoded with U+FFFD for invalid sequences): cleaned
// text holds no control character but TAB and LF, cleaning it again changes nothing, and text without any
// control character comes back unchanged. The raw bytes, invalid UTF-8 included, are cleaned too: no C0
// control byte but TAB and LF and no DEL is left, and cleaning again changes nothing.

#include <string>
#include <string_view>

#include "TarnwellCore/Commands/TerminalText.h"
#include "TarnwellCore/Support/Text.h"
#include "tests/fuzz/support/FuzzCheck.h"

using namespace tarnwell;

namespace {

bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const std::string cleanedRaw = TerminalText::clean(raw);
    for (unsigned char c : cleanedRaw) {
        FUZZ_CHECK(c == '\t' || c == '\n' || (c >= 0x20 && c != 0x7F),
                   "control byte left in " + fuzz::quoted(cleanedRaw) + " from " + fuzz::quoted(raw));
    }
    FUZZ_CHECK(TerminalText::clean(cleanedRaw) == cleanedRaw, "cleaning raw bytes twice changed " + fuzz::quoted(cleanedRaw));

    const std::string input = text::decodeUTF8Lossy(raw);
    const std::string cleaned = TerminalText::clean(input);

    FUZZ_CHECK(text::isValidUTF8(cleaned), "cleaned text is not UTF-8 for " + fuzz::quoted(input));
    for (char32_t c : text::codePoints(cleaned)) {
        FUZZ_CHECK(c == U'\t' || c == U'\n' || !isControl(c),
                   "control character U+" + std::to_string(static_cast<unsigned>(c)) + " left in " +
                       fuzz::quoted(cleaned) + " from " + fuzz::quoted(input));
    }
    const std::string twice = TerminalText::clean(cleaned);
    FUZZ_CHECK(twice == cleaned, "cleaning twice changed " + fuzz::quoted(cleaned) + " to " + fuzz::quoted(twice));

    bool plain = true;
    for (char32_t c : text::codePoints(input)) {
        if (c != U'\t' && c != U'\n' && isControl(c)) plain = false;
    }
    if (plain) {
        FUZZ_CHECK(cleaned == input, "plain text changed: " + fuzz::quoted(input) + " to " + fuzz::quoted(cleaned));
    }
    return 0;
}
