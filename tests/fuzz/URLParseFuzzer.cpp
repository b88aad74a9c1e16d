// URL::parse alone, the one reader of every URL from forges, agents, feeds and files. A text that parses is
// kept as it is (its value is its text) and holds only the characters RFC 3986 allows, each "%" starting
// an escape of two hex digits; a port that is read lies in 0-65535. An absolute URL without user
// information (and not of the form "scheme:/%2F…") is rebuilt from its parts (scheme, host, port, decoded path, query, fragment) into a URL
// with the same parts. A file URL's path makes a file URL with the same path. Apart from parsing, percent
// encoding of the input's bytes with every character set decodes back to them and leaves only characters
// of the set and escapes.

#include <string>
#include <string_view>

#include "TarnwellCore/Support/URL.h"
#include "tests/fuzz/support/FuzzCheck.h"

using namespace tarnwell;

namespace {

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Unreserved, general and sub-delimiters, and "%".
bool isURLCharacter(char c) {
    return isAlphanumeric(c) || std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool escapesWellFormed(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
    }
    return true;
}

bool inSet(char c, URLCharacterSet set) {
    const bool unreserved = isAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~';
    const bool subDelimiter = std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
    switch (set) {
        case URLCharacterSet::unreserved: return unreserved;
        case URLCharacterSet::pathSegment: return unreserved || subDelimiter || c == ':' || c == '@';
        case URLCharacterSet::path: return unreserved || subDelimiter || c == ':' || c == '@' || c == '/';
        case URLCharacterSet::query:
        case URLCharacterSet::fragment:
            return unreserved || subDelimiter || c == ':' || c == '@' || c == '/' || c == '?';
        case URLCharacterSet::queryValue:
            return (unreserved || subDelimiter || c == ':' || c == '@' || c == '/' || c == '?') && c != '&' &&
                   c != '=' && c != '+' && c != ';';
        case URLCharacterSet::host: return unreserved || subDelimiter;
    }
    return false;
}

void checkPercentEncoding(std::string_view bytes) {
    for (URLCharacterSet set : {URLCharacterSet::unreserved, URLCharacterSet::pathSegment, URLCharacterSet::path,
                                URLCharacterSet::query, URLCharacterSet::queryValue, URLCharacterSet::fragment,
                                URLCharacterSet::host}) {
        const std::string encoded = percentEncode(bytes, set);
        FUZZ_CHECK(percentDecode(encoded) == bytes, "percent encoding doesn't decode back: " + fuzz::quoted(encoded));
        for (std::size_t i = 0; i < encoded.size(); ++i) {
            if (encoded[i] == '%') {
                FUZZ_CHECK(i + 2 < encoded.size() && isHex(encoded[i + 1]) && isHex(encoded[i + 2]),
                           "a broken escape in " + fuzz::quoted(encoded));
                i += 2;
                continue;
            }
            FUZZ_CHECK(inSet(encoded[i], set), "a character outside its set in " + fuzz::quoted(encoded) +
                                                   " of set " + std::to_string(static_cast<int>(set)));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    checkPercentEncoding(input);

    const auto url = URL::parse(input);
    if (!url) return 0;
    const std::string what = "for " + fuzz::quoted(input);
    FUZZ_CHECK(url->absoluteString() == input, "the text changed to " + fuzz::quoted(url->absoluteString()) + " " + what);
    for (char c : input) FUZZ_CHECK(isURLCharacter(c), "accepted a character RFC 3986 doesn't allow " + what);
    FUZZ_CHECK(escapesWellFormed(input), "accepted a broken escape " + what);
    if (const auto port = url->port()) FUZZ_CHECK(*port >= 0 && *port <= 65535, "port out of range " + what);
    FUZZ_CHECK(!url->port() || !url->hasInvalidPort(), "a port that is both read and invalid " + what);
    FUZZ_CHECK(URL::parse(url->absoluteString()) == url, "parsing twice differs " + what);

    // A decoded path that starts with "//" makes no URL without a host ("file:/%2Fx"); that one is skipped.
    const bool ambiguousPath = !url->host() && url->path().starts_with("//");
    if (!url->isRelative() && !url->user() && !url->hasInvalidPort() && !ambiguousPath) {
        URLParts parts;
        parts.scheme = url->scheme();
        parts.host = url->host();
        parts.port = url->port();
        parts.path = url->path();
        parts.query = url->query();
        parts.fragment = url->fragment();
        const auto rebuilt = URL::fromParts(parts);
        FUZZ_CHECK(rebuilt.has_value(), "its own parts make no URL " + what);
        const std::string again = "rebuilt as " + fuzz::quoted(rebuilt->absoluteString()) + " " + what;
        FUZZ_CHECK(rebuilt->scheme() == url->scheme() && rebuilt->port() == url->port() &&
                       rebuilt->path() == url->path() && rebuilt->query() == url->query() &&
                       rebuilt->fragment() == url->fragment(),
                   "the parts changed, " + again);
        FUZZ_CHECK(rebuilt->host() == url->host(), "the host changed, " + again);
    }
    if (const auto path = url->filePath(); path && path->starts_with('/')) {
        const auto file = URL::fileURL(*path);
        FUZZ_CHECK(file.has_value() && file->filePath() == path,
                   "the file path " + fuzz::quoted(*path) + " makes another file URL " + what);
    }
    return 0;
}
