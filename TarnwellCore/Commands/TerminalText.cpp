#include "TarnwellCore/Commands/TerminalText.h"

#include <cstddef>
#include <vector>

#include "TarnwellCore/Support/Text.h"

namespace tarnwell {

namespace {

constexpr char32_t ESC = 0x1B;
constexpr char32_t BEL = 0x07;
constexpr char32_t ST = 0x9C;
constexpr char32_t replacement = 0xFFFD;
constexpr char32_t oneScalarCSI = 0x9B;

bool isStringIntroducerAfterESC(char32_t c) {
    return c == U'P' || c == U'X' || c == U']' || c == U'^' || c == U'_';
}

bool isOneScalarStringIntroducer(char32_t c) {
    return c == 0x90 || c == 0x98 || c == 0x9D || c == 0x9E || c == 0x9F;
}

bool isIntermediate(char32_t c) {
    return c >= 0x20 && c <= 0x2F;
}

bool isCSIFinal(char32_t c) {
    return c >= 0x40 && c <= 0x7E;
}

// Where the string (OSC, DCS, SOS, PM, APC) whose body starts at `k` ends: just after its terminator, or
// at the end of the text when it has none.
std::size_t endOfString(const std::u32string& s, std::size_t k) {
    for (std::size_t j = k; j < s.size(); ++j) {
        char32_t c = s[j];
        if (c == BEL || c == ST || c == replacement) return j + 1;
        if (c == ESC && j + 1 < s.size() && s[j + 1] == U'\\') return j + 2;
    }
    return s.size();
}

// Just after the first CSI final scalar from `k` on, or the end of the text.
std::size_t endOfCSI(const std::u32string& s, std::size_t k) {
    for (std::size_t j = k; j < s.size(); ++j) {
        if (isCSIFinal(s[j])) return j + 1;
    }
    return s.size();
}

std::string filterControls(std::string_view text) {
    const std::u32string s = text::codePoints(text);
    const std::size_t n = s.size();
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < n) {
        const char32_t c = s[i];
        if (c == ESC) {
            if (i + 1 >= n) break;
            const char32_t next = s[i + 1];
            if (isStringIntroducerAfterESC(next)) {
                i = endOfString(s, i + 2);
            } else if (next == U'[') {
                i = i + 2 >= n ? n : endOfCSI(s, i + 2);
            } else {
                std::size_t j = i + 1;
                while (j < n && isIntermediate(s[j])) ++j;
                i = j >= n ? n : j + 1;
            }
            continue;
        }
        if (isOneScalarStringIntroducer(c)) {
            i = endOfString(s, i + 1);
            continue;
        }
        if (c == oneScalarCSI) {
            i = i + 1 >= n ? n : endOfCSI(s, i + 1);
            continue;
        }
        const bool kept = c == U'\t' || c == U'\n' || c == U'\r';
        const bool dropped = !kept && (c < 0x20 || (c >= 0x7F && c <= 0x9F));
        if (!dropped) text::appendUTF8(out, c);
        ++i;
    }
    return out;
}

// Each line keeps what follows its last CR (the final redraw of a progress line); CRs ending a line, as in
// CR LF, are not redraws.
std::string resolveCarriageReturns(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto cr = line.rfind('\r'); cr != std::string_view::npos) line.remove_prefix(cr + 1);
        out.append(line);
        if (end == std::string_view::npos) break;
        out.push_back('\n');
        start = end + 1;
    }
    return out;
}

}  // namespace

std::string TerminalText::clean(std::string_view text) {
    return resolveCarriageReturns(filterControls(text));
}

}  // namespace tarnwell
