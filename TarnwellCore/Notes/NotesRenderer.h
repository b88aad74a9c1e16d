#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/Notes/AttributedString.h"
#include "TarnwellCore/Notes/NotesBlock.h"

namespace tarnwell::NotesRenderer {

// Markdown notes (CommonMark with pipe tables, strikethrough and task-list boxes) to display blocks, with
// only http, https and file links kept and bare addresses turned into links. Never fails.
std::vector<NotesBlock> render(std::string_view markdown);

// The fallback when Markdown cannot be parsed at all: paragraphs separated by blank lines, shown as
// written, with only bare addresses made links.
std::vector<NotesBlock> plainParagraphs(std::string_view text);

// "☐" or "☑" when the text of a list item's first block begins with a task box ("[ ] ", "[x] ", "[X] ")
// followed by a visible character; the box and its space are then removed from text.
std::optional<std::string> taskMarker(AttributedString& text);

}  // namespace tarnwell::NotesRenderer
