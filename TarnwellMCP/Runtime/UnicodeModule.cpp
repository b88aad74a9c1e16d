/*
 * Loads the Unicode module and wraps its C functions as C++ methods. A method passes `run` a
 * lambda that calls one table entry; `run` supplies a sink that gathers the text and turns the
 * status code into a return value or an exception. Numbers and flags come back through pointers to
 * the method's locals, which are read after `run` has returned, thus after success. The methods
 * share nothing but the table, which `load` checks before any of them can use it.
 */
#include "TarnwellMCP/Runtime/UnicodeModule.h"

#include <dlfcn.h>

#include <new>
#include <stdexcept>

#include "TarnwellMCP/Startup/HelperEntry.h"

namespace tarnwell::mcp {

namespace {

// The sink holds the address of `text`, which must therefore outlive the call. The lambda captures
// nothing, so it converts to the plain function pointer the C interface needs. It appends, so a
// result may arrive in several pieces.
TarnwellUnicodeSink sinkInto(std::string& text) {
    return {&text, [](void* context, const char* bytes, std::size_t size) {
                static_cast<std::string*>(context)->append(bytes, size);
            }};
}

// Runs one module call, collecting its text, and throws its failure as it was thrown inside.
template <typename Call>
std::string run(Call call) {
    // The same string receives the result or the failure message; the status decides which it was.
    std::string text;
    TarnwellUnicodeSink sink = sinkInto(text);
    switch (call(&sink)) {
        case 0:
            return text;
        case 2:
            throw std::length_error(text);
        case 3:
            throw std::bad_alloc();
        // Status 1 lands here, and so does any code outside the agreed ones, so an unknown status
        // is never taken for success.
        default:
            throw std::runtime_error(text);
    }
}

}  // namespace

UnicodeModule UnicodeModule::load(const std::string& path) {
    // Never unloaded: the table points into it.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // `dlerror` can return null, and building a string from null is undefined, so the path stands
    // in for the reason.
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        throw std::runtime_error("The helper's Unicode module could not be loaded: " +
                                 std::string(reason != nullptr ? reason : path));
    }
    auto entry =
        reinterpret_cast<const TarnwellUnicodeTable* (*)()>(::dlsym(handle, "tarnwell_unicode_table"));
    const TarnwellUnicodeTable* table = entry != nullptr ? entry() : nullptr;
    // The version is compared before any function pointer is used: a table of another version may
    // have its entries in other places. A module without the symbol ends in the same error, as
    // `table` is then null.
    if (table == nullptr || table->version != version) {
        throw std::runtime_error("The helper's Unicode module at " + path + " does not match the helper.");
    }
    return UnicodeModule(*table);
}

const UnicodeModule& UnicodeModule::shared() {
    // Loaded by the first caller while any others wait; a failed load is tried again by the next caller.
    static const UnicodeModule module = [] {
        // The directory is kept with its slash: "/opt/x/helper" gives "/opt/x/" followed by the
        // module's file name.
        const std::string executable = HelperEntry::executablePath();
        const auto slash = executable.rfind('/');
        if (slash == std::string::npos) {
            throw std::runtime_error(
                "The helper's Unicode module could not be found: the helper's own path is "
                "unknown.");
        }
        return load(executable.substr(0, slash + 1) + std::string(fileName));
    }();
    return module;
}

bool UnicodeModule::isSeparator(char32_t c) const {
    // The answer arrives in `result`; the text `run` returns is dropped, though on failure it
    // still carries the message.
    int result = 0;
    run([&](TarnwellUnicodeSink* out) { return table_.isSeparator(c, &result, out); });
    return result != 0;
}

std::string UnicodeModule::lowercased(std::string_view text) const {
    return run([&](TarnwellUnicodeSink* out) { return table_.lowercased(text.data(), text.size(), out); });
}

std::string UnicodeModule::caseFolded(std::string_view text) const {
    return run([&](TarnwellUnicodeSink* out) { return table_.caseFolded(text.data(), text.size(), out); });
}

int UnicodeModule::caseInsensitiveCompare(std::string_view a, std::string_view b) const {
    int result = 0;
    run([&](TarnwellUnicodeSink* out) {
        return table_.caseInsensitiveCompare(a.data(), a.size(), b.data(), b.size(), &result, out);
    });
    return result;
}

bool UnicodeModule::containsCaseInsensitive(std::string_view haystack, std::string_view needle) const {
    int result = 0;
    run([&](TarnwellUnicodeSink* out) {
        return table_.containsCaseInsensitive(haystack.data(), haystack.size(), needle.data(), needle.size(),
                                              &result, out);
    });
    return result != 0;
}

std::size_t UnicodeModule::graphemeCount(std::string_view text) const {
    std::size_t result = 0;
    run([&](TarnwellUnicodeSink* out) {
        return table_.graphemeCount(text.data(), text.size(), &result, out);
    });
    return result;
}

std::string UnicodeModule::graphemePrefix(std::string_view text, std::size_t count) const {
    return run([&](TarnwellUnicodeSink* out) {
        return table_.graphemePrefix(text.data(), text.size(), count, out);
    });
}

std::string UnicodeModule::nfc(std::string_view text) const {
    return run([&](TarnwellUnicodeSink* out) { return table_.nfc(text.data(), text.size(), out); });
}

bool UnicodeModule::hasNumericType(char32_t c) const {
    int result = 0;
    run([&](TarnwellUnicodeSink* out) { return table_.hasNumericType(c, &result, out); });
    return result != 0;
}

std::string UnicodeModule::iso8601String(Date date) const {
    return run(
        [&](TarnwellUnicodeSink* out) { return table_.iso8601String(date.secondsSinceReferenceDate, out); });
}

std::optional<Date> UnicodeModule::parseISO8601Date(std::string_view text) const {
    int found = 0;
    double seconds = 0;
    run([&](TarnwellUnicodeSink* out) {
        return table_.parseISO8601Date(text.data(), text.size(), &found, &seconds, out);
    });
    // Text that is no date is a normal answer, reported through `found` with status 0, and so
    // gives nothing instead of throwing.
    if (found == 0) return std::nullopt;
    return Date{seconds};
}

std::optional<url_syntax::ReferenceParts> UnicodeModule::parseURLReference(std::string_view text) const {
    int found = 0;
    // Sizes {4, -1, 1, -1, 2, -1, -1} with the text "httph/p" are read as scheme "http", host "h"
    // and path "/p", the rest absent.
    std::int64_t sizes[7] = {};
    const std::string components = run([&](TarnwellUnicodeSink* out) {
        return table_.parseURLReference(text.data(), text.size(), &found, sizes, out);
    });
    if (found == 0) return std::nullopt;
    // Each component in turn from the texts the module wrote one after the other.
    std::size_t offset = 0;
    std::size_t index = 0;
    auto next = [&]() -> std::optional<std::string> {
        const std::int64_t size = sizes[index++];
        // An absent component moves `index` on but not `offset`. A size of 0 is different: it
        // gives an empty string, so an empty query stays distinct from none.
        if (size < 0) return std::nullopt;
        // `offset` never passes the end, so the subtraction cannot wrap; adding `size` to `offset`
        // instead could overflow for a huge size.
        if (static_cast<std::uint64_t>(size) > components.size() - offset) {
            throw std::runtime_error(
                "The helper's Unicode module answered a URL with components it did not send.");
        }
        std::string component = components.substr(offset, static_cast<std::size_t>(size));
        offset += static_cast<std::size_t>(size);
        return component;
    };
    // Each `next()` consumes one entry of `sizes`, so these statements must stay in the order the
    // module writes the components. Scheme and path become empty when absent; the other five keep
    // the difference.
    url_syntax::ReferenceParts parts;
    parts.scheme = next().value_or("");
    parts.user = next();
    parts.host = next();
    parts.portText = next();
    parts.path = next().value_or("");
    parts.query = next();
    parts.fragment = next();
    return parts;
}

std::optional<std::string> UnicodeModule::resolvedURLReference(std::string_view base,
                                                               std::string_view reference) const {
    int found = 0;
    std::string resolved = run([&](TarnwellUnicodeSink* out) {
        return table_.resolvedURLReference(base.data(), base.size(), reference.data(), reference.size(),
                                           &found, out);
    });
    // `found` decides, not the text, so an empty result that was found is still returned.
    if (found == 0) return std::nullopt;
    return resolved;
}

}  // namespace tarnwell::mcp
