#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/Notes/AttributedString.h"
#include "TarnwellCore/Support/URL.h"

namespace tarnwell::NotesRenderer {

// A range of a styled text's characters in UTF-16 code units.
struct UTF16Range {
    std::size_t start = 0;
    std::size_t length = 0;
    friend bool operator==(const UTF16Range&, const UTF16Range&) = default;
};

// Turns bare web addresses and local development addresses into links, never inside inline code or an
// existing link. Only the link attribute of the address's characters changes.
void detectLinks(AttributedString& text);

// The address part of one pattern match: trailing punctuation and unbalanced closing brackets dropped.
std::string trimLinkCandidate(std::string_view match);

// The URL of a detected address: "http://" is put in front of "www." and local addresses. None unless
// the scheme is allowed and the host is not empty.
std::optional<URL> linkURL(std::string_view address);

// One range per run that carries a link or the inline-code flag, in text order.
std::vector<UTF16Range> protectedRanges(const AttributedString& text);

}  // namespace tarnwell::NotesRenderer
