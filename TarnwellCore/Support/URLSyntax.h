#pragma once

#include <optional>
#include <string>
#include <string_view>

// The RFC 3986 reader behind URL (uriparser). It has a header of its own so that the MCP helper can take it
// from its lazily loaded module instead (see TarnwellMCP/Runtime/UnicodeModule.h) and start without the
// library.
namespace tarnwell::url_syntax {

// The components of one reference as written (see the accessors of URL); `path` keeps its escapes.
struct ReferenceParts {
    std::string scheme;
    std::optional<std::string> user;
    std::optional<std::string> host;
    std::optional<std::string> portText;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    friend bool operator==(const ReferenceParts&, const ReferenceParts&) = default;
};

// Nothing when the text is not an RFC 3986 URL or relative reference.
std::optional<ReferenceParts> parseReference(std::string_view text);

// The text of `reference` resolved against `base` (RFC 3986 section 5), components kept as written;
// nothing when either does not parse or the resolution fails.
std::optional<std::string> resolvedReference(std::string_view base, std::string_view reference);

}  // namespace tarnwell::url_syntax
