/*
 * Wraps the C function table of a shared library in C++ methods for Unicode text and ISO 8601
 * dates. A call goes through run, which lends the table function a sink for its text and turns the
 * returned status into a result or an exception. Flags, counts and dates come back through
 * pointers instead. The shared instance is loaded once from the directory of the running
 * executable.
 */
#include "TarnwellMCP/UnicodeModule.h"

#include <dlfcn.h>

#include <new>
#include <stdexcept>

#include "TarnwellMCP/HelperEntry.h"

namespace tarnwell::mcp {

namespace {

// The sink keeps the address of the string, so the string must outlive it and stay in place. The
// lambda captures nothing; the string reaches it as the context argument.
TarnwellUnicodeSink sinkInto(std::string& text) {
    return {&text, [](void* context, const char* bytes, std::size_t size) {
                static_cast<std::string*>(context)->append(bytes, size);
            }};
}

// Runs one module call, collecting its text, and throws its failure as it was thrown inside.
template <typename Call>
std::string run(Call call) {
    std::string text;
    TarnwellUnicodeSink sink = sinkInto(text);
    // The collected text has two meanings: the result when the status is 0, and the error message
    // for 2 and for codes not listed. Status 3 means memory ran out and carries no message. These
    // codes must agree with those the module's guarded returns.
    switch (call(&sink)) {
        case 0:
            return text;
        case 2:
            throw std::length_error(text);
        case 3:
            throw std::bad_alloc();
        default:
            throw std::runtime_error(text);
    }
}

}  // namespace

UnicodeModule UnicodeModule::load(const std::string& path) {
    // Never unloaded: the table points into it.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror clears its message as it returns it, so it is called once and the pointer kept.
        // The path stands in when there is no message.
        const char* reason = ::dlerror();
        throw std::runtime_error("The helper's Unicode module could not be loaded: " +
                                 std::string(reason != nullptr ? reason : path));
    }
    auto entry = reinterpret_cast<const TarnwellUnicodeTable* (*)()>(::dlsym(handle, "tarnwell_unicode_table"));
    const TarnwellUnicodeTable* table = entry != nullptr ? entry() : nullptr;
    // A missing entry symbol and a null table end here as well. The version is compared before any
    // function in the table is called, since another version could order or declare them
    // differently.
    if (table == nullptr || table->version != version) {
        throw std::runtime_error("The helper's Unicode module at " + path + " does not match the helper.");
    }
    return UnicodeModule(*table);
}

const UnicodeModule& UnicodeModule::shared() {
    // Loaded by the first caller while any others wait; a failed load is tried again by the next caller.
    static const UnicodeModule module = [] {
        const std::string executable = HelperEntry::executablePath();
        // An unresolved executable path is empty and so has no slash. Otherwise the slash is kept:
        // "/opt/bin/tool" is cut after index 8 to "/opt/bin/", and the file name is appended.
        const auto slash = executable.rfind('/');
        if (slash == std::string::npos) {
            throw std::runtime_error("The helper's Unicode module could not be found: the helper's own path is "
                                     "unknown.");
        }
        return load(executable.substr(0, slash + 1) + std::string(fileName));
    }();
    return module;
}

bool UnicodeModule::isSeparator(char32_t c) const {
    int result = 0;
    // The string run returns is dropped, as the answer travels through result; run is still needed
    // to throw on failure.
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
    run([&](TarnwellUnicodeSink* out) { return table_.graphemeCount(text.data(), text.size(), &result, out); });
    return result;
}

std::string UnicodeModule::graphemePrefix(std::string_view text, std::size_t count) const {
    return run(
        [&](TarnwellUnicodeSink* out) { return table_.graphemePrefix(text.data(), text.size(), count, out); });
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
    return run([&](TarnwellUnicodeSink* out) {
        return table_.iso8601String(date.secondsSinceReferenceDate, out);
    });
}

std::optional<Date> UnicodeModule::parseISO8601Date(std::string_view text) const {
    // A separate flag is needed because 0 seconds is itself a valid date, the reference date.
    int found = 0;
    double seconds = 0;
    run([&](TarnwellUnicodeSink* out) {
        return table_.parseISO8601Date(text.data(), text.size(), &found, &seconds, out);
    });
    if (found == 0) return std::nullopt;
    return Date{seconds};
}

}  // namespace tarnwell::mcp
