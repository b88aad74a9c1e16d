/*
 * Reads, builds and takes apart RFC 3986 references. A text passes through
 * url_syntax::parseReference once, and the URL then holds that text plus a place and size for each
 * component, from which the accessors make views or copies. fromParts, fileURL and resolving
 * assemble a text first and hand it to parse, so their results obey the same grammar as a URL that
 * was read. user and pathComponents split before they decode, so an escaped delimiter is not taken
 * for a real one.
 */
#include "TarnwellCore/Support/URL.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "TarnwellCore/Support/Text.h"
#include "TarnwellCore/Support/URLSyntax.h"

namespace tarnwell {
namespace {

bool isUnreserved(unsigned char c) {
    return text::isASCIILetter(c) || text::isASCIIDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelim(unsigned char c) {
    return c != 0 && std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}

// The sets build on one another: widening pathSegment also widens path, query, fragment and
// queryValue. "%" is in none of them, so a bare percent sign comes out as %25. "?" is missing from
// path and "#" from query, which keeps one component from starting the next.
bool isAllowed(unsigned char c, URLCharacterSet set) {
    switch (set) {
        case URLCharacterSet::unreserved:
            return isUnreserved(c);
        case URLCharacterSet::host:
            return isUnreserved(c) || isSubDelim(c);
        case URLCharacterSet::pathSegment:
            return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@';
        case URLCharacterSet::path:
            return isAllowed(c, URLCharacterSet::pathSegment) || c == '/';
        case URLCharacterSet::query:
        case URLCharacterSet::fragment:
            return isAllowed(c, URLCharacterSet::pathSegment) || c == '/' || c == '?';
        case URLCharacterSet::queryValue:
            return isAllowed(c, URLCharacterSet::query) && c != '&' && c != '=' && c != '+' && c != ';';
    }
    return false;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Both hex digits must lie inside the text: in "%4" the index i + 2 equals the size, so the
// percent sign counts as a plain character.
bool isEscapeAt(std::string_view text, std::size_t i) {
    return i + 2 < text.size() && text[i] == '%' && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0;
}

void appendEscaped(std::string& out, unsigned char c) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0x0F]);
}

// Encodes what `allowed` does not hold but keeps escapes that are already there.
std::string encodeKeepingEscapes(std::string_view text, URLCharacterSet allowed) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Tested before the set, because "%" itself is in no set: "a%20b c%" becomes
        // "a%20b%20c%25".
        if (isEscapeAt(text, i)) {
            out.append(text.substr(i, 3));
            i += 2;
        } else if (isAllowed(c, allowed)) {
            out.push_back(static_cast<char>(c));
        } else {
            appendEscaped(out, c);
        }
    }
    return out;
}

bool isValidScheme(std::string_view scheme) {
    if (scheme.empty() || !text::isASCIILetter(static_cast<unsigned char>(scheme.front()))) return false;
    for (char c : scheme) {
        const auto u = static_cast<unsigned char>(c);
        if (!text::isASCIILetter(u) && !text::isASCIIDigit(u) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

}  // namespace

// Takes the text as plain, so escapes already in it are encoded again: "%20" becomes "%2520".
std::string percentEncode(std::string_view text, URLCharacterSet allowed) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isAllowed(c, allowed)) {
            out.push_back(ch);
        } else {
            appendEscaped(out, c);
        }
    }
    return out;
}

// A single pass that never rereads its output: "%2541" yields "%41", not "A". A "+" stays a plus
// sign.
std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isEscapeAt(text, i)) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::optional<URL> URL::parse(std::string_view text) {
    // Places are kept in 32 bits: no URL comes near 4 GiB.
    if (text.size() >= Piece::absent / 2) return std::nullopt;
    std::optional<url_syntax::ReferenceParts> parts = url_syntax::parseReference(text);
    if (!parts) return std::nullopt;

    URL url;
    // Has to be set before the first keep(), which searches text_ for each component.
    url.text_ = std::string(text);
    url.keep(Part::scheme, parts->scheme);
    url.keep(Part::user, parts->user);
    url.keep(Part::host, parts->host);
    url.keep(Part::portText, parts->portText);
    url.keep(Part::path, parts->path);
    url.keep(Part::query, parts->query);
    url.keep(Part::fragment, parts->fragment);
    return url;
}

void URL::keep(Part part, const std::optional<std::string>& component) {
    Piece& piece = pieces_[static_cast<std::size_t>(part)];
    // Leaves the piece at Piece::absent. An empty component gets place 0 and size 0 instead, so
    // "x?" (empty query) stays distinct from "x" (no query).
    if (!component) return;
    piece.size = static_cast<std::uint32_t>(component->size());
    // The reader's components are the text as written, found where they stand; the first place with the
    // same text serves as well as any.
    const std::size_t found = component->empty() ? 0 : text_.find(*component);
    if (found != std::string::npos) {
        piece.at = static_cast<std::uint32_t>(found);
        return;
    }
    // Places from text_.size() on mean detached_: with 20 characters of text and 3 already
    // detached, the next component starts at 23. The size limit in parse() leaves 32-bit room for
    // them.
    piece.at = static_cast<std::uint32_t>(text_.size() + detached_.size());
    detached_ += *component;
}

std::string_view URL::piece(Part part) const {
    return optionalPiece(part).value_or(std::string_view());
}

std::optional<std::string_view> URL::optionalPiece(Part part) const {
    const Piece& piece = pieces_[static_cast<std::size_t>(part)];
    if (piece.at == Piece::absent) return std::nullopt;
    // The size test keeps an empty component of an empty text, whose place 0 equals text_.size(),
    // out of this branch.
    if (piece.at >= text_.size() && piece.size > 0)
        return std::string_view(detached_).substr(piece.at - text_.size(), piece.size);
    return std::string_view(text_).substr(std::min<std::size_t>(piece.at, text_.size()), piece.size);
}

std::optional<std::string> URL::optionalText(Part part) const {
    const auto found = optionalPiece(part);
    if (!found) return std::nullopt;
    return std::string(*found);
}

std::optional<URL> URL::fromParts(const URLParts& parts) {
    std::string text;
    if (!parts.scheme.empty()) {
        // Checked here because the parser could read a bad scheme as something else: "a/b" gives
        // "a/b:", a valid relative path.
        if (!isValidScheme(parts.scheme)) return std::nullopt;
        text += parts.scheme;
        text += ':';
    }
    if (parts.host) {
        const std::string& host = *parts.host;
        text += "//";
        if (!host.empty() && host.front() == '[') {
            text += host;  // already an IP literal; the parser checks it
        } else if (host.find(':') != std::string::npos) {
            text += '[' + host + ']';
        } else {
            // Encoding "/", "?", "#" and "@" keeps a registered name from ending the authority
            // early or becoming user info.
            text += encodeKeepingEscapes(host, URLCharacterSet::host);
        }
        if (parts.port) {
            if (*parts.port < 0 || *parts.port > 65535) return std::nullopt;
            text += ':' + std::to_string(*parts.port);
        }
        // Otherwise host "h" and path "x" would run together as "//hx".
        if (!parts.path.empty() && parts.path.front() != '/') return std::nullopt;
    } else {
        if (parts.port) return std::nullopt;
        // Without an authority a path starting with "//" would be read as one.
        if (parts.path.rfind("//", 0) == 0) return std::nullopt;
    }

    std::string path = percentEncode(parts.path, URLCharacterSet::path);
    if (parts.scheme.empty() && !parts.host) {
        // A colon in the first segment of a relative reference would make that segment a scheme.
        const std::size_t firstSlash = path.find('/');
        // "a:b/c:d" becomes "a%3Ab/c:d", since later segments may keep their colons. A path that
        // starts with "/" has an empty first segment and stays unchanged.
        std::string first = path.substr(0, firstSlash);
        std::string rest = firstSlash == std::string::npos ? "" : path.substr(firstSlash);
        std::string escaped;
        for (char c : first) {
            if (c == ':') {
                escaped += "%3A";
            } else {
                escaped.push_back(c);
            }
        }
        path = escaped + rest;
    }
    text += path;

    if (parts.query) {
        text += '?';
        text += encodeKeepingEscapes(*parts.query, URLCharacterSet::query);
    }
    if (parts.fragment) {
        text += '#';
        text += encodeKeepingEscapes(*parts.fragment, URLCharacterSet::fragment);
    }
    return parse(text);
}

std::optional<URL> URL::fileURL(const std::string& absolutePath) {
    if (absolutePath.empty() || absolutePath.front() != '/') return std::nullopt;
    if (absolutePath.find('\0') != std::string::npos) return std::nullopt;
    return parse("file://" + percentEncode(absolutePath, URLCharacterSet::path));
}

std::string URL::scheme() const {
    return text::lowercased(piece(Part::scheme));
}

std::optional<std::string> URL::host() const {
    return optionalText(Part::host);
}

std::optional<int> URL::port() const {
    const std::string_view portText = piece(Part::portText);
    if (portText.empty()) return std::nullopt;
    long value = 0;
    for (char c : portText) {
        if (!text::isASCIIDigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 10 + (c - '0');
        // Checked after each digit, so value never passes 655359 and cannot overflow however long
        // the text is. Leading zeros do not matter: "0080" is 80.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<int>(value);
}

bool URL::hasInvalidPort() const {
    return !piece(Part::portText).empty() && !port();
}

std::optional<std::string> URL::user() const {
    const auto user = optionalPiece(Part::user);
    if (!user) return std::nullopt;
    // Cut at the first ":" before decoding: "a%3Ab:c" gives "a:b", and what follows the real colon
    // is dropped.
    return percentDecode(user->substr(0, user->find(':')));
}

std::string URL::path() const {
    return percentDecode(piece(Part::path));
}

std::vector<std::string> URL::pathComponents() const {
    std::vector<std::string> components;
    std::string_view rest = piece(Part::path);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        // Split first, decode second: "/a//b%2Fc/" yields "a" and "b/c".
        if (!segment.empty()) components.push_back(percentDecode(segment));
        // Must leave before remove_prefix: npos + 1 wraps to 0, which would remove nothing and
        // loop forever.
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return components;
}

std::optional<std::string> URL::filePath() const {
    if (!isFileURL()) return std::nullopt;
    const auto host = optionalPiece(Part::host);
    if (host && !host->empty() && !text::caseInsensitiveEquals(*host, "localhost")) return std::nullopt;
    const std::string_view path = piece(Part::path);
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::string decoded = percentDecode(path);
    // A NUL would cut the path short in every system call that receives it.
    if (decoded.find('\0') != std::string::npos) return std::nullopt;
    return decoded;
}

std::optional<URL> URL::resolving(std::string_view relativeReference) const {
    if (isRelative()) return std::nullopt;
    const std::optional<std::string> resolved = url_syntax::resolvedReference(text_, relativeReference);
    if (!resolved) return std::nullopt;
    return parse(*resolved);
}

}  // namespace tarnwell
