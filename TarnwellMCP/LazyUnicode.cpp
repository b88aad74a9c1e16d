// In the helper, the ICU side of the text rules, the date texts and the URL reader come from the Unicode
// module, loaded on first use (see UnicodeModule.h). Linked ahead of TarnwellCore, these definitions take the
// place of TextUnicode.cpp, ISO8601.cpp and URLSyntax.cpp, so neither they nor ICU's code and tables nor
// uriparser are in the executable.
#include "TarnwellCore/JSON/ISO8601.h"
#include "TarnwellCore/Support/TextUnicode.h"
#include "TarnwellCore/Support/URLSyntax.h"
#include "TarnwellMCP/Runtime/UnicodeModule.h"

namespace tarnwell {

namespace text::unicode {

using mcp::UnicodeModule;

bool isSeparator(char32_t c) {
    return UnicodeModule::shared().isSeparator(c);
}

std::string lowercased(std::string_view text) {
    return UnicodeModule::shared().lowercased(text);
}

std::string caseFolded(std::string_view text) {
    return UnicodeModule::shared().caseFolded(text);
}

int caseInsensitiveCompare(std::string_view a, std::string_view b) {
    return UnicodeModule::shared().caseInsensitiveCompare(a, b);
}

bool containsCaseInsensitive(std::string_view haystack, std::string_view needle) {
    return UnicodeModule::shared().containsCaseInsensitive(haystack, needle);
}

std::size_t graphemeCount(std::string_view text) {
    return UnicodeModule::shared().graphemeCount(text);
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
    return UnicodeModule::shared().graphemePrefix(text, count);
}

std::string nfc(std::string_view text) {
    return UnicodeModule::shared().nfc(text);
}

bool hasNumericType(char32_t c) {
    return UnicodeModule::shared().hasNumericType(c);
}

}  // namespace text::unicode

std::string iso8601String(Date date) {
    return mcp::UnicodeModule::shared().iso8601String(date);
}

std::optional<Date> parseISO8601Date(std::string_view text) {
    return mcp::UnicodeModule::shared().parseISO8601Date(text);
}

namespace url_syntax {

std::optional<ReferenceParts> parseReference(std::string_view text) {
    return mcp::UnicodeModule::shared().parseURLReference(text);
}

std::optional<std::string> resolvedReference(std::string_view base, std::string_view reference) {
    return mcp::UnicodeModule::shared().resolvedURLReference(base, reference);
}

}  // namespace url_syntax

}  // namespace tarnwell
