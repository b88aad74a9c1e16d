// JSON text from forges, agents and files: whatever the reader accepts, every writer style writes as JSON
// that reads back to an equal value, and writing that again gives the same text. The quick reader and the
// thorough one it falls back on agree on every input: the same value (exact integers included) or the same
// failure message.

#include <string>
#include <string_view>

#include "TarnwellCore/JSON/JSONError.h"
#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/JSON/JSONWriter.h"
#include "TarnwellCore/Support/Text.h"
#include "tests/fuzz/support/FuzzCheck.h"
#include "tests/fuzz/support/JSONChecks.h"

using namespace tarnwell;
using fuzz::holdsNonFiniteNumber;

namespace {

// Strings are compared after the writer's repair of invalid UTF-8, so they must already be valid.
bool allTextValid(const JSONValue& value) {
    if (auto text = value.stringValue()) return text::isValidUTF8(*text);
    if (auto array = value.arrayValue()) {
        for (const auto& element : *array) {
            if (!allTextValid(element)) return false;
        }
    }
    if (auto object = value.objectValue()) {
        for (const auto& [key, member] : *object) {
            if (!text::isValidUTF8(key) || !allTextValid(member)) return false;
        }
    }
    return true;
}

void checkStyle(const JSONValue& value, JSONStyle style, std::string_view input) {
    const std::string written = writeJSON(value, style);
    FUZZ_CHECK(text::isValidUTF8(written), "writer output is not UTF-8 for " + fuzz::quoted(input));
    const bool escapesSlashes = style == JSONStyle::file || style == JSONStyle::ipcLine;
    if (escapesSlashes) {
        for (std::size_t i = written.find('/'); i != std::string::npos; i = written.find('/', i + 1)) {
            FUZZ_CHECK(i > 0 && written[i - 1] == '\\', "unescaped slash in " + fuzz::quoted(written));
        }
    }
    const bool compact = style == JSONStyle::ipcLine || style == JSONStyle::helperLine;
    if (compact) {
        FUZZ_CHECK(written.find('\n') == std::string::npos, "line break in a compact line " + fuzz::quoted(written));
    }
    JSONValue reread;
    try {
        reread = parseJSON(written);
    } catch (const DecodingError& error) {
        FUZZ_CHECK(false, std::string("written JSON doesn't read back: ") + error.what() + " in " +
                              fuzz::quoted(written));
    }
    FUZZ_CHECK(reread == value, "value changed through " + fuzz::quoted(written));
    FUZZ_CHECK(reread.hash() == value.hash(), "equal values hash differently: " + fuzz::quoted(written));
    const std::string again = writeJSON(reread, style);
    FUZZ_CHECK(again == written, "second write differs: " + fuzz::quoted(written) + " then " + fuzz::quoted(again));
}

// What a reader makes of the input, as text that shows exact integers apart from doubles.
std::string outcome(JSONValue (*read)(std::string_view), std::string_view input) {
    try {
        const JSONValue value = read(input);
        if (holdsNonFiniteNumber(value)) return "non-finite";
        return writeJSON(value, JSONStyle::ipcLine);
    } catch (const DecodingError& error) {
        return std::string("error: ") + error.what();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string quick = outcome(&parseJSON, input);
    const std::string thorough = outcome(&detail::parseJSONThoroughly, input);
    FUZZ_CHECK(quick == thorough, "the readers disagree on " + fuzz::quoted(input) + ": " + fuzz::quoted(quick) +
                                      " and " + fuzz::quoted(thorough));
    JSONValue value;
    try {
        value = parseJSON(input);
    } catch (const DecodingError&) {
        return 0;
    }
    if (holdsNonFiniteNumber(value)) {
        try {
            writeJSON(value, JSONStyle::ipcLine);
            FUZZ_CHECK(false, "a non-finite number was written for " + fuzz::quoted(input));
        } catch (const EncodingError&) {
        }
        return 0;
    }
    FUZZ_CHECK(allTextValid(value), "the reader accepted invalid UTF-8 in " + fuzz::quoted(input));
    for (JSONStyle style : {JSONStyle::file, JSONStyle::ipcLine, JSONStyle::helperLine, JSONStyle::toolResult}) {
        checkStyle(value, style, input);
    }
    return 0;
}
