// The helper's Unicode module (tarnwell-mcp-unicode.so): the ICU side of TextUnicode.h and ISO8601.h and the
// URL reader of URLSyntax.h behind the plain C table of UnicodeModule.h. Nothing but the table is exported.
#include <new>
#include <stdexcept>
#include <string>

#include "TarnwellCore/JSON/ISO8601.h"
#include "TarnwellCore/Support/TextUnicode.h"
#include "TarnwellCore/Support/URLSyntax.h"
#include "TarnwellMCP/Runtime/UnicodeModule.h"

namespace {

namespace unicode = tarnwell::text::unicode;

// The text is often a temporary that is gone after this call, so the sink has to copy the bytes.
// Repeated calls join their text with nothing between.
void put(TarnwellUnicodeSink* out, const std::string& text) {
    out->append(out->context, text.data(), text.size());
}

// Runs `body` and turns what it throws into the table's failure codes.
template <typename Body>
int guarded(TarnwellUnicodeSink* out, Body body) {
    // No exception from the body may cross the C table, so each becomes a code that run in
    // UnicodeModule.cpp turns back into an exception. length_error derives from std::exception and
    // must be caught before it, or it would be reported as 1.
    try {
        body();
        return 0;
    } catch (const std::length_error& error) {
        put(out, error.what());
        return 2;
    } catch (const std::bad_alloc&) {
        // No message is sent, since appending one could need the memory that has just run out.
        return 3;
    } catch (const std::exception& error) {
        put(out, error.what());
        return 1;
    } catch (...) {
        return 1;
    }
}

// The size alone sets the end, so the text may hold NUL bytes and needs no terminator.
std::string_view view(const char* text, std::size_t size) {
    return std::string_view(text, size);
}

// One component of a URL reference, appended to `out` with its size in `size` (-1 when absent).
void putComponent(TarnwellUnicodeSink* out, const std::optional<std::string>& component, std::int64_t& size) {
    // The size tells an absent component from a present but empty one: -1 against 0, though
    // neither adds bytes to the sink.
    size = component ? static_cast<std::int64_t>(component->size()) : -1;
    if (component) put(out, *component);
}

// The entries are matched to the table's fields by position. Several have the same signature, such
// as lowercasing, case folding and NFC, so two of them could be swapped without a compile error. A
// change in order or signature has to be made in the table's declaration too, with a new version
// so that a mismatched pair refuses to load.
const TarnwellUnicodeTable table = {
    tarnwell::mcp::UnicodeModule::version,
    [](std::uint32_t c, int* result, TarnwellUnicodeSink* out) {
        return guarded(out, [&] { *result = unicode::isSeparator(c) ? 1 : 0; });
    },
    [](const char* text, std::size_t size, TarnwellUnicodeSink* out) {
        return guarded(out, [&] { put(out, unicode::lowercased(view(text, size))); });
    },
    [](const char* text, std::size_t size, TarnwellUnicodeSink* out) {
        return guarded(out, [&] { put(out, unicode::caseFolded(view(text, size))); });
    },
    [](const char* a, std::size_t aSize, const char* b, std::size_t bSize, int* result,
       TarnwellUnicodeSink* out) {
        // The comparison result is passed on as the number it is, not reduced to 0 or 1 as the
        // yes-or-no entries are.
        return guarded(out,
                       [&] { *result = unicode::caseInsensitiveCompare(view(a, aSize), view(b, bSize)); });
    },
    [](const char* haystack, std::size_t haystackSize, const char* needle, std::size_t needleSize,
       int* result, TarnwellUnicodeSink* out) {
        return guarded(out, [&] {
            *result = unicode::containsCaseInsensitive(view(haystack, haystackSize), view(needle, needleSize))
                          ? 1
                          : 0;
        });
    },
    [](const char* text, std::size_t size, std::size_t* result, TarnwellUnicodeSink* out) {
        return guarded(out, [&] { *result = unicode::graphemeCount(view(text, size)); });
    },
    [](const char* text, std::size_t size, std::size_t count, TarnwellUnicodeSink* out) {
        return guarded(out, [&] { put(out, unicode::graphemePrefix(view(text, size), count)); });
    },
    [](const char* text, std::size_t size, TarnwellUnicodeSink* out) {
        return guarded(out, [&] { put(out, unicode::nfc(view(text, size))); });
    },
    [](std::uint32_t c, int* result, TarnwellUnicodeSink* out) {
        return guarded(out, [&] { *result = unicode::hasNumericType(c) ? 1 : 0; });
    },
    [](double secondsSinceReferenceDate, TarnwellUnicodeSink* out) {
        return guarded(out,
                       [&] { put(out, tarnwell::iso8601String(tarnwell::Date{secondsSinceReferenceDate})); });
    },
    [](const char* text, std::size_t size, int* found, double* secondsSinceReferenceDate,
       TarnwellUnicodeSink* out) {
        return guarded(out, [&] {
            const auto date = tarnwell::parseISO8601Date(view(text, size));
            *found = date ? 1 : 0;
            // The seconds are left untouched when the text is no date, so the caller must look at
            // found first.
            if (date) *secondsSinceReferenceDate = date->secondsSinceReferenceDate;
        });
    },
    [](const char* text, std::size_t size, int* found, std::int64_t sizes[7], TarnwellUnicodeSink* out) {
        return guarded(out, [&] {
            // All components share one sink, and the sizes say where to cut. Scheme "http", host
            // "a.b" and path "/c" with nothing else give the text "httpa.b/c" and the sizes 4, -1,
            // 3, -1, 2, -1, -1.
            const auto parts = tarnwell::url_syntax::parseReference(view(text, size));
            *found = parts ? 1 : 0;
            // On this path neither the sizes nor the sink is written, yet the status is still 0:
            // text that does not parse is an answer, not a failure.
            if (!parts) return;
            putComponent(out, parts->scheme, sizes[0]);
            putComponent(out, parts->user, sizes[1]);
            putComponent(out, parts->host, sizes[2]);
            putComponent(out, parts->portText, sizes[3]);
            putComponent(out, parts->path, sizes[4]);
            putComponent(out, parts->query, sizes[5]);
            putComponent(out, parts->fragment, sizes[6]);
        });
    },
    [](const char* base, std::size_t baseSize, const char* reference, std::size_t referenceSize, int* found,
       TarnwellUnicodeSink* out) {
        return guarded(out, [&] {
            const auto resolved =
                tarnwell::url_syntax::resolvedReference(view(base, baseSize), view(reference, referenceSize));
            *found = resolved ? 1 : 0;
            // With found as a separate flag, an empty resolved reference can be told from none at
            // all.
            if (resolved) put(out, *resolved);
        });
    },
};

}  // namespace

// C linkage keeps the name unmangled, so dlsym can find it by the string used in
// UnicodeModule::load. The table is a static object and stays valid while the module is loaded.
extern "C" __attribute__((visibility("default"))) const TarnwellUnicodeTable* tarnwell_unicode_table() {
    return &table;
}
