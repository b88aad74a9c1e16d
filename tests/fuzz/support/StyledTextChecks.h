#pragma once

#include <string_view>

#include "TarnwellCore/Notes/AttributedString.h"

namespace tarnwell::fuzz {

// The run structure of styled text is sound: runs are non-empty, follow each other without gap or overlap
// from offset 0 to the end of the characters, start and end on UTF-8 character boundaries, and neighbours
// differ in their attributes. Every link is http, https or file. `origin` names the input in messages.
void checkStyledText(const AttributedString& text, std::string_view origin);

}  // namespace tarnwell::fuzz
