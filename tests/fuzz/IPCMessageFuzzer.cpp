// One line of the agent socket, as the server and the client decode it: a line that decodes encodes as
// exactly one line (one line feed, at its end; slashes escaped) that decodes to the same envelope and
// encodes again to the same bytes. A line that doesn't decode fails with a decoding error and nothing else.

#include <string>
#include <string_view>

#include "TarnwellCore/IPC/IPCMessages.h"
#include "TarnwellCore/JSON/JSONError.h"
#include "tests/fuzz/support/FuzzCheck.h"
#include "tests/fuzz/support/JSONChecks.h"

using namespace tarnwell;

namespace {

bool holdsNonFiniteNumberAnywhere(const IPCEnvelope& envelope) {
    using fuzz::holdsNonFiniteNumber;
    if (auto request = std::get_if<IPCRequest>(&envelope.message)) return holdsNonFiniteNumber(request->params);
    if (auto push = std::get_if<IPCPush>(&envelope.message)) return holdsNonFiniteNumber(push->payload);
    const auto& response = std::get<IPCResponse>(envelope.message);
    return response.result && holdsNonFiniteNumber(*response.result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    IPCEnvelope envelope;
    try {
        envelope = IPCEnvelope::decodeLine(line);
    } catch (const DecodingError&) {
        return 0;
    }

    std::string encoded;
    try {
        encoded = envelope.encodeLine();
    } catch (const EncodingError&) {
        FUZZ_CHECK(holdsNonFiniteNumberAnywhere(envelope), "a finite envelope failed to encode: " + fuzz::quoted(line));
        return 0;
    }
    FUZZ_CHECK(!holdsNonFiniteNumberAnywhere(envelope), "a non-finite number was encoded: " + fuzz::quoted(encoded));
    FUZZ_CHECK(!encoded.empty() && encoded.back() == '\n' && encoded.find('\n') == encoded.size() - 1,
               "not exactly one line: " + fuzz::quoted(encoded));
    for (std::size_t i = encoded.find('/'); i != std::string::npos; i = encoded.find('/', i + 1)) {
        FUZZ_CHECK(i > 0 && encoded[i - 1] == '\\', "unescaped slash in " + fuzz::quoted(encoded));
    }

    const std::string_view body(encoded.data(), encoded.size() - 1);
    IPCEnvelope again;
    try {
        again = IPCEnvelope::decodeLine(body);
    } catch (const DecodingError& error) {
        FUZZ_CHECK(false, std::string("an encoded line doesn't decode: ") + error.what() + " in " +
                              fuzz::quoted(encoded));
    }
    FUZZ_CHECK(again == envelope, "the envelope changed through " + fuzz::quoted(encoded) + " from " +
                                      fuzz::quoted(line));
    FUZZ_CHECK(again.encodeLine() == encoded, "second encoding differs from " + fuzz::quoted(encoded));
    return 0;
}
