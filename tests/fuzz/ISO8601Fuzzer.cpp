// Date texts of forge data and IPC payloads: a text the parser accepts is written in the writer's one form
// (yyyy-MM-ddTHH:mm:ss, a three-digit fraction only when the milliseconds aren't zero, Z), and that text
// parses back to the same instant to the millisecond and writes again the same. The input's first eight
// bytes are also read as a date (a double) for the writer alone: within years 1 to 9999 its text parses
// back to the date rounded to the millisecond.

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "TarnwellCore/JSON/ISO8601.h"
#include "tests/fuzz/support/FuzzCheck.h"

using namespace tarnwell;

namespace {

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59.999Z in seconds since 1970.
constexpr double earliestUnix = -62135596800.0;
constexpr double latestUnix = 253402300799.999;

bool hasWriterForm(std::string_view text) {
    static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
    if (text.size() != shape.size() + 1 && text.size() != shape.size() + 5) return false;
    auto digitsWhere = [&](std::string_view pattern, std::size_t from) {
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            const char c = text[from + i];
            if (pattern[i] == 'd' ? (c < '0' || c > '9') : c != pattern[i]) return false;
        }
        return true;
    };
    if (!digitsWhere(shape, 0)) return false;
    if (text.size() == shape.size() + 1) return text.back() == 'Z';
    return digitsWhere(".ddd", shape.size()) && text.substr(shape.size() + 1, 3) != "000" && text.back() == 'Z';
}

double roundedToMilliseconds(double unixSeconds) {
    return std::round(unixSeconds * 1000) / 1000;
}

void checkWritten(Date date, const std::string& origin) {
    const std::string written = iso8601String(date);
    FUZZ_CHECK(hasWriterForm(written), "writer form broken: " + fuzz::quoted(written) + " for " + origin);
    const auto reread = parseISO8601Date(written);
    FUZZ_CHECK(reread.has_value(), "the writer's text doesn't parse: " + fuzz::quoted(written) + " for " + origin);
    const double expected = roundedToMilliseconds(date.unixSeconds());
    FUZZ_CHECK(std::fabs(reread->unixSeconds() - expected) < 0.0005,
               "instant moved: " + fuzz::quoted(written) + " reads as " + std::to_string(reread->unixSeconds()) +
                   ", expected " + std::to_string(expected) + " for " + origin);
    FUZZ_CHECK(iso8601String(*reread) == written,
               "second write differs: " + fuzz::quoted(written) + " then " + fuzz::quoted(iso8601String(*reread)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto date = parseISO8601Date(input)) {
        const double unix = date->unixSeconds();
        FUZZ_CHECK(std::isfinite(unix), "a parsed date isn't finite: " + fuzz::quoted(input));
        if (roundedToMilliseconds(unix) >= earliestUnix && roundedToMilliseconds(unix) <= latestUnix) {
            checkWritten(*date, fuzz::quoted(input));
        }
    }
    if (size >= sizeof(double)) {
        double seconds;
        std::memcpy(&seconds, data, sizeof seconds);
        if (std::isfinite(seconds) && roundedToMilliseconds(seconds) >= earliestUnix &&
            roundedToMilliseconds(seconds) <= latestUnix) {
            checkWritten(Date::fromUnixSeconds(seconds), "the double " + std::to_string(seconds));
        }
    }
    return 0;
}
