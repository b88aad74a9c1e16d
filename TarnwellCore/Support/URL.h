#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/Support/URLSyntax.h"

namespace tarnwell {

// The parts a URL is built from. `path` is plain text (percent-encoded by the builder, "/" stays the
// separator); a registered-name `host`, `query` and `fragment` are taken as percent-encoded text: characters
// that may not appear there are encoded, valid %HH escapes are kept, and a "%" that starts no escape becomes
// %25. So the host(), query() and fragment() of a parsed URL can be passed back unchanged. A host holding ":"
// is an IPv6 literal and gets its brackets.
struct URLParts {
    std::string scheme;               // empty for a relative reference
    std::optional<std::string> host;  // reg-name, IPv4 or IPv6 (brackets optional)
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// Sets of characters that percentEncode leaves as they are; every other byte becomes %HH (upper-case hex).
enum class URLCharacterSet {
    unreserved,   // A-Z a-z 0-9 - . _ ~
    pathSegment,  // unreserved, sub-delims, ":" and "@"
    path,         // pathSegment and "/"
    query,        // pathSegment, "/" and "?"
    queryValue,   // query without "&", "=", "+" and ";", for one name or value of a form-style query
    fragment,     // the same as query
    host,         // unreserved and sub-delims (a registered name)
};

std::string percentEncode(std::string_view text, URLCharacterSet allowed);
// Decodes every %HH escape; a "%" that starts no valid escape stays as it is. The result is bytes, which
// need not be UTF-8.
std::string percentDecode(std::string_view text);

// One URL or relative reference, strictly as RFC 3986 writes it: texts with spaces, non-ASCII characters
// or malformed escapes do not parse; nothing is repaired. The value is its text; components are read
// from it once, when it is parsed.
class URL {
  public:
    // The empty relative reference.
    URL() = default;

    // An absolute URL or a relative reference; nothing when the text is not RFC 3986.
    static std::optional<URL> parse(std::string_view text);
    // Builds a URL from parts; nothing when they make no valid reference (a bad scheme, a port outside
    // 0-65535 or without a host, a path that does not start with "/" beside a host, a path starting with
    // "//" without a host).
    static std::optional<URL> fromParts(const URLParts& parts);
    // The file URL of an absolute file-system path ("file:///…"); nothing for a relative path or one
    // holding a NUL byte.
    static std::optional<URL> fileURL(const std::string& absolutePath);

    const std::string& absoluteString() const { return text_; }
    bool isEmpty() const { return text_.empty(); }
    bool isRelative() const { return piece(Part::scheme).empty(); }

    // Lower-cased; empty for a relative reference.
    std::string scheme() const;
    // As written, case kept, percent escapes kept, IPv6 and IPvFuture literals without brackets; empty
    // when the authority has an empty host ("file:///x"); nothing when there is no authority.
    std::optional<std::string> host() const;
    // The port number; nothing when there is none, when it is empty ("host:/", which RFC 3986 treats as
    // no port) and when it is out of range (see hasInvalidPort).
    std::optional<int> port() const;
    // The port text as written, "" for "host:/"; nothing when there is no ":" after the host.
    std::optional<std::string> portText() const { return optionalText(Part::portText); }
    // True when port text is present and not empty but not a number 0-65535.
    bool hasInvalidPort() const;
    std::optional<std::string> user() const;

    // Percent-decoded bytes of the path.
    std::string path() const;
    std::string percentEncodedPath() const { return std::string(piece(Part::path)); }
    // Percent-decoded segments without the empty ones; an encoded "/" (%2F) stays inside its segment.
    std::vector<std::string> pathComponents() const;

    // Percent-encoded as written; "" for a lone "?" or "#".
    std::optional<std::string> query() const { return optionalText(Part::query); }
    std::optional<std::string> fragment() const { return optionalText(Part::fragment); }

    bool isFileURL() const { return scheme() == "file"; }
    // The decoded path of a file URL on this machine (empty host or "localhost"); nothing otherwise, and
    // nothing when the path is empty or decodes to a NUL byte.
    std::optional<std::string> filePath() const;

    // RFC 3986 section 5 resolution of a reference against this URL, which must be absolute.
    std::optional<URL> resolving(std::string_view relativeReference) const;

    // The components follow from the text.
    friend bool operator==(const URL& a, const URL& b) { return a.text_ == b.text_; }

  private:
    // The components as the reader found them, each kept as the place of its text in `text_` rather than as
    // a string of its own: a URL is held by every copy of every pull request, and its parts would take
    // several times the room of its text.
    enum class Part { scheme, user, host, portText, path, query, fragment };
    struct Piece {
        static constexpr std::uint32_t absent = UINT32_MAX;
        // Into `text_`, or from `text_.size()` on into `detached_`.
        std::uint32_t at = absent;
        std::uint32_t size = 0;
    };
    void keep(Part part, const std::optional<std::string>& component);
    std::string_view piece(Part part) const;
    std::optional<std::string_view> optionalPiece(Part part) const;
    std::optional<std::string> optionalText(Part part) const;

    std::string text_;
    std::array<Piece, 7> pieces_{};
    // A component the reader gave in another form than it has in `text_`.
    std::string detached_;
};

}  // namespace tarnwell

template <>
struct std::hash<tarnwell::URL> {
    std::size_t operator()(const tarnwell::URL& url) const noexcept {
        return std::hash<std::string>{}(url.absoluteString());
    }
};
