/*
 * Splits references into components and resolves one against another by means of uriparser. The
 * library describes a component as a pair of pointers into the parsed text, so that text must
 * outlive the ParsedURI, and everything returned from here is first copied into strings.
 * parseReference copies the components one by one, while resolvedReference parses both texts, lets
 * the library combine them and writes the outcome back as text through recomposed.
 */
#include "TarnwellCore/Support/URLSyntax.h"

#include <uriparser/Uri.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwell::url_syntax {
namespace {

std::string rangeText(const UriTextRangeA& range) {
    if (range.first == nullptr || range.afterLast == nullptr) return {};
    return std::string(range.first, static_cast<std::size_t>(range.afterLast - range.first));
}

std::optional<std::string> optionalRangeText(const UriTextRangeA& range) {
    // A null start means the component is absent; a range of length zero is present but empty, as
    // the query of "x?" is.
    if (range.first == nullptr) return std::nullopt;
    return rangeText(range);
}

// Owns the members uriparser allocates for one parsed reference.
class ParsedURI {
  public:
    ParsedURI() = default;
    ~ParsedURI() {
        if (parsed_) uriFreeUriMembersA(&uri_);
    }
    // A copy would free the same members a second time.
    ParsedURI(const ParsedURI&) = delete;
    ParsedURI& operator=(const ParsedURI&) = delete;

    bool parse(std::string_view text) {
        // uriparser refuses null pointers even for empty text.
        static const char empty[] = "";
        const char* first = text.empty() ? empty : text.data();
        const char* errorPosition = nullptr;
        // Meant for one call per object: a second one would overwrite uri_ without freeing what it
        // holds. After a failure parsed_ stays false and the destructor frees nothing.
        parsed_ = uriParseSingleUriExA(&uri_, first, first + text.size(), &errorPosition) == URI_SUCCESS;
        return parsed_;
    }
    UriUriA* get() { return &uri_; }
    // For members that a library call wrote through get(). Call it only after that call succeeded,
    // so that the destructor frees them.
    void markFilled() { parsed_ = true; }

  private:
    UriUriA uri_{};
    bool parsed_ = false;
};

// uriparser keeps the segments without their separators; after an authority a non-empty path always
// starts with "/".
std::string pathText(const UriUriA& uri) {
    const bool leadingSlash = uri.absolutePath || (uri.hostText.first != nullptr && uri.pathHead != nullptr);
    std::string path = leadingSlash ? "/" : "";
    for (const UriPathSegmentA* segment = uri.pathHead; segment != nullptr; segment = segment->next) {
        // Empty segments get their slash too: after a leading slash, the segments "a" and "" give
        // "/a/", so a trailing slash survives.
        if (segment != uri.pathHead) path.push_back('/');
        path += rangeText(segment->text);
    }
    return path;
}

// Component recomposition (RFC 3986 section 5.3). uriToStringA would rewrite an IPv6 host in its fully
// expanded form; this keeps every component as it was written.
std::string recomposed(const UriUriA& uri) {
    std::string text;
    if (uri.scheme.first != nullptr) {
        text += rangeText(uri.scheme);
        text += ':';
    }
    std::string path = pathText(uri);
    if (uri.hostText.first != nullptr) {
        text += "//";
        if (uri.userInfo.first != nullptr) {
            text += rangeText(uri.userInfo);
            text += '@';
        }
        // hostText holds an IP literal without its brackets, so they are put back here.
        const bool literal = uri.hostData.ip6 != nullptr || uri.hostData.ipFuture.first != nullptr;
        if (literal) text += '[';
        text += rangeText(uri.hostText);
        if (literal) text += ']';
        if (uri.portText.first != nullptr) {
            text += ':';
            text += rangeText(uri.portText);
        }
    } else if (path.rfind("//", 0) == 0) {
        // Removing dot segments can leave "//" at the start of a path without authority.
        path.insert(0, "/.");
    }
    text += path;
    if (uri.query.first != nullptr) {
        text += '?';
        text += rangeText(uri.query);
    }
    if (uri.fragment.first != nullptr) {
        text += '#';
        text += rangeText(uri.fragment);
    }
    return text;
}

}  // namespace

std::optional<ReferenceParts> parseReference(std::string_view text) {
    ParsedURI parsed;
    if (!parsed.parse(text)) return std::nullopt;
    const UriUriA& uri = *parsed.get();

    ReferenceParts parts;
    parts.scheme = rangeText(uri.scheme);
    parts.user = optionalRangeText(uri.userInfo);
    parts.host = optionalRangeText(uri.hostText);
    parts.portText = optionalRangeText(uri.portText);
    parts.path = pathText(uri);
    parts.query = optionalRangeText(uri.query);
    parts.fragment = optionalRangeText(uri.fragment);
    return parts;
}

std::optional<std::string> resolvedReference(std::string_view base, std::string_view reference) {
    ParsedURI parsedBase;
    ParsedURI parsedReference;
    if (!parsedBase.parse(base) || !parsedReference.parse(reference)) return std::nullopt;

    ParsedURI resolved;
    // Strict resolution takes a reference with a scheme as absolute even when the base has the
    // same one: "http:g" stays "http:g". A base without a scheme makes the call fail.
    if (uriAddBaseUriExA(resolved.get(), parsedReference.get(), parsedBase.get(), URI_RESOLVE_STRICTLY) !=
        URI_SUCCESS) {
        return std::nullopt;
    }
    resolved.markFilled();
    return recomposed(*resolved.get());
}

}  // namespace tarnwell::url_syntax
