/*
 * Clears links that notes should not keep: those without an allowed scheme and those that only
 * repeat their own visible text. sanitizeLinks has to run before detectLinks, because detection
 * passes over text that still carries a link.
 */
#include "TarnwellCore/Notes/LinkSanitizing.h"

#include <algorithm>
#include <vector>

#include "TarnwellCore/Notes/LinkTables.h"
#include "TarnwellCore/Notes/UTF16Text.h"
#include "TarnwellCore/Notes/WebAddressPrefix.h"

namespace tarnwell::NotesRenderer {

bool isBareLinkText(std::string_view text, const URL& url) {
    // Only the prefix test ignores case: the candidate keeps the text's own letters, so an autolink with
    // capitals in its path still equals its URL.
    std::string candidate;
    if (hasWebSchemePrefix(text)) {
        candidate = std::string(text);
    } else if (hasASCIIPrefixIgnoringCase(text, "www.")) {
        candidate = "http://" + std::string(text);
    } else {
        return false;
    }

    const std::vector<std::string_view> chars = characters(text);
    if (chars.empty()) return false;
    const std::string last(chars.back());
    if (trailingPunctuation().contains(last)) return false;
    if (last == ")") {
        const auto opening = std::count(chars.begin(), chars.end(), "(");
        const auto closing = std::count(chars.begin(), chars.end(), ")");
        if (opening < closing) return false;
    }

    const std::optional<URL> parsed = URL::parse(candidate);
    return parsed && parsed->absoluteString() == url.absoluteString();
}

void sanitizeLinks(AttributedString& text) {
    // Ranges are gathered first so that no link changes while the link ranges are being walked.
    std::vector<AttributedString::LinkRange> marked;
    for (const AttributedString::LinkRange& range : text.linkRanges()) {
        if (!range.link) continue;
        const std::string scheme = range.link->scheme();
        if (scheme.empty() || !allowedSchemes().contains(scheme) ||
            isBareLinkText(text.characters(range.offset, range.length), *range.link)) {
            marked.push_back(range);
        }
    }
    for (const AttributedString::LinkRange& range : marked)
        text.setLink(range.offset, range.length, std::nullopt);
}

}  // namespace tarnwell::NotesRenderer
