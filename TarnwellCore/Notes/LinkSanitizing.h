#pragma once

#include <string_view>

#include "TarnwellCore/Notes/AttributedString.h"
#include "TarnwellCore/Support/URL.h"

namespace tarnwell::NotesRenderer {

// Clears links whose URL has no scheme or a scheme outside allowedSchemes(), and links that merely
// autolink their own text (detection finds those again with its own rules for where an address ends).
// Characters and other attributes stay.
void sanitizeLinks(AttributedString& text);

// Whether text is an address written out whose URL is exactly url.
bool isBareLinkText(std::string_view text, const URL& url);

}  // namespace tarnwell::NotesRenderer
