#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "TarnwellCore/Support/Date.h"
#include "TarnwellCore/Support/URLSyntax.h"

// The helper's Unicode rules that need ICU's tables (case mapping, normalisation, grapheme breaks, the
// calendar of dates) live in a module of their own, tarnwell-mcp-unicode.so beside the helper, which is
// loaded the first time a text needs it. A session that only sees ASCII (most do) then never maps or
// relocates ICU, which is most of the helper's start-up otherwise. The URL reader (uriparser) is in the
// module too: URLs reach the helper in the same answers as dates, and the loader then has no library but
// libc to map when a session starts.
//
// The module's interface is plain C, so no exception, allocator or library state crosses it: results and
// failure messages are handed back through a sink.
extern "C" {

struct TarnwellUnicodeSink {
    void* context;
    void (*append)(void* context, const char* bytes, std::size_t size);
};

// Each function returns 0 when it succeeded and writes its text result, if any, to `out`. Otherwise it
// writes the failure's message to `out` and returns 1 (a std::runtime_error), 2 (std::length_error) or
// 3 (out of memory).
struct TarnwellUnicodeTable {
    std::uint32_t version;
    int (*isSeparator)(std::uint32_t c, int* result, TarnwellUnicodeSink* out);
    int (*lowercased)(const char* text, std::size_t size, TarnwellUnicodeSink* out);
    int (*caseFolded)(const char* text, std::size_t size, TarnwellUnicodeSink* out);
    int (*caseInsensitiveCompare)(const char* a, std::size_t aSize, const char* b, std::size_t bSize,
                                  int* result, TarnwellUnicodeSink* out);
    int (*containsCaseInsensitive)(const char* haystack, std::size_t haystackSize, const char* needle,
                                   std::size_t needleSize, int* result, TarnwellUnicodeSink* out);
    int (*graphemeCount)(const char* text, std::size_t size, std::size_t* result, TarnwellUnicodeSink* out);
    int (*graphemePrefix)(const char* text, std::size_t size, std::size_t count, TarnwellUnicodeSink* out);
    int (*nfc)(const char* text, std::size_t size, TarnwellUnicodeSink* out);
    int (*hasNumericType)(std::uint32_t c, int* result, TarnwellUnicodeSink* out);
    // A date given as its seconds since the reference date.
    int (*iso8601String)(double secondsSinceReferenceDate, TarnwellUnicodeSink* out);
    // `found` is 0 when the text is not a date.
    int (*parseISO8601Date)(const char* text, std::size_t size, int* found, double* secondsSinceReferenceDate,
                            TarnwellUnicodeSink* out);
    // The components of a URL reference (url_syntax::parseReference), written to `out` one after the other
    // in the order scheme, user, host, port, path, query, fragment; `sizes` holds each one's size, or -1
    // for one that is absent. `found` is 0 when the text is not a reference.
    int (*parseURLReference)(const char* text, std::size_t size, int* found, std::int64_t sizes[7],
                             TarnwellUnicodeSink* out);
    // The resolved reference's text (url_syntax::resolvedReference); `found` is 0 when there is none.
    int (*resolvedURLReference)(const char* base, std::size_t baseSize, const char* reference,
                                std::size_t referenceSize, int* found, TarnwellUnicodeSink* out);
};

// The module's one exported symbol.
const TarnwellUnicodeTable* tarnwell_unicode_table();
}

namespace tarnwell::mcp {

// The loaded module, with the interface of TextUnicode.h, ISO8601.h and URLSyntax.h. Failures inside the
// module are thrown here as the same exception types with the same messages.
class UnicodeModule {
  public:
    static constexpr std::uint32_t version = 2;
    static constexpr std::string_view fileName = "tarnwell-mcp-unicode.so";

    // The module beside this program's executable, loaded on first use; throws std::runtime_error when it
    // cannot be loaded.
    static const UnicodeModule& shared();

    // Loads the module at `path` (absolute) for the life of the process. Throws std::runtime_error.
    static UnicodeModule load(const std::string& path);

    bool isSeparator(char32_t c) const;
    std::string lowercased(std::string_view text) const;
    std::string caseFolded(std::string_view text) const;
    int caseInsensitiveCompare(std::string_view a, std::string_view b) const;
    bool containsCaseInsensitive(std::string_view haystack, std::string_view needle) const;
    std::size_t graphemeCount(std::string_view text) const;
    std::string graphemePrefix(std::string_view text, std::size_t count) const;
    std::string nfc(std::string_view text) const;
    bool hasNumericType(char32_t c) const;
    std::string iso8601String(Date date) const;
    std::optional<Date> parseISO8601Date(std::string_view text) const;
    std::optional<url_syntax::ReferenceParts> parseURLReference(std::string_view text) const;
    std::optional<std::string> resolvedURLReference(std::string_view base, std::string_view reference) const;

  private:
    explicit UnicodeModule(const TarnwellUnicodeTable& table) : table_(table) {}

    const TarnwellUnicodeTable& table_;
};

}  // namespace tarnwell::mcp
