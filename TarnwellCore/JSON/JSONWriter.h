#pragma once

#include <string>

#include "TarnwellCore/JSON/JSONValue.h"

namespace tarnwell {

// The four forms in which the system writes JSON. Keys are always written in ascending byte order, which
// every form either requires or allows.
enum class JSONStyle {
    file,        // stored files: pretty-printed, "/" written as "\/"
    ipcLine,     // agent IPC lines: compact, "/" written as "\/"
    helperLine,  // lines the MCP helper writes: compact, "/" as is
    toolResult,  // texts of tool results: pretty-printed, "/" as is
};

// Writes a value in the given style. Integral numbers below 2^53 in magnitude have no fraction (5, not 5.0),
// numbers that carry an exact 64-bit integer are written as that integer, every other number in its
// shortest round-trip form. Text is kept as UTF-8; invalid byte sequences become U+FFFD so the output is
// always valid JSON. A NaN or infinite number fails with EncodingError and nothing is returned.
std::string writeJSON(const JSONValue& value, JSONStyle style);
// The same followed by "\n", for a writer of lines: one exact allocation instead of a copy that the
// newline then grows to twice its size.
std::string writeJSONLine(const JSONValue& value, JSONStyle style);

// `value` with its text in a compact `style` (ipcLine, helperLine) kept alongside, for an object that is
// written many times over, such as one element of a long list answered again and again: writing it in that
// style then copies the text instead of encoding the object. Other values and styles are returned as they
// are. Throws EncodingError as `writeJSON` does.
JSONValue withEncodedText(const JSONValue& value, JSONStyle style);

}  // namespace tarnwell
