#include "TarnwellCore/IPCServer/IPCLineShape.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "TarnwellCore/JSON/JSONReader.h"

namespace tarnwell {

namespace {

// The end of the string whose opening quote is at `start`: the index after its closing quote.
std::size_t skipString(std::string_view line, std::size_t start) {
    std::size_t index = start + 1;
    while (index < line.size()) {
        char c = line[index];
        if (c == '\\') {
            index += 2;
            continue;
        }
        ++index;
        if (c == '"') break;
    }
    return index;
}

std::optional<std::int64_t> integral(std::string_view token) {
    // A plain integer is read exactly, as the JSON reader reads it: through a double, one above 2^53 would
    // come out as a neighbour.
    std::int64_t exact = 0;
    const auto [exactEnd, exactError] = std::from_chars(token.data(), token.data() + token.size(), exact);
    if (exactError == std::errc() && exactEnd == token.data() + token.size()) return exact;
    double value = 0;
    auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
    // Text that is not an integer gives none, as the reader gives it, even when its double is integral.
    if (!isIntegerNumberText(token)) return std::nullopt;
    if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
    if (value < -9223372036854775808.0 || value >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

}  // namespace

IPCLineShape IPCLineShape::scan(std::string_view line) {
    IPCLineShape shape;
    shape.values = 1;
    // Which container each open bracket began, and the key last read at depth 1 and 2.
    std::vector<char> open;
    std::string_view topKey;
    std::string_view innerKey;
    std::string_view lastString;
    bool expectKey = false;
    for (std::size_t index = 0; index < line.size();) {
        char c = line[index];
        switch (c) {
            case '"': {
                std::size_t end = skipString(line, index);
                lastString = line.substr(index + 1, end >= index + 2 ? end - index - 2 : 0);
                if (expectKey) {
                    if (open.size() == 1) topKey = lastString;
                    if (open.size() == 2) innerKey = lastString;
                }
                index = end;
                continue;
            }
            case '{':
            case '[':
                open.push_back(c);
                expectKey = c == '{';
                ++shape.values;
                break;
            case '}':
            case ']':
                if (!open.empty()) open.pop_back();
                expectKey = false;
                break;
            case ',':
                ++shape.values;
                expectKey = !open.empty() && open.back() == '{';
                break;
            case ':':
                expectKey = false;
                break;
            default:
                if ((c == '-' || (c >= '0' && c <= '9')) && open.size() == 2 && open[0] == '{' &&
                    open[1] == '{' && topKey == "request" && innerKey == "id" && !shape.requestID) {
                    std::size_t end = index;
                    while (end < line.size() &&
                           std::string_view("+-.eE0123456789").find(line[end]) != std::string_view::npos) {
                        ++end;
                    }
                    shape.requestID = integral(line.substr(index, end - index));
                    index = end;
                    continue;
                }
                break;
        }
        ++index;
    }
    return shape;
}

}  // namespace tarnwell
