// Pull-request URLs that agents and users paste: a key read from text is a valid key (positive number, a
// normalised host, a repository of at least two non-empty parts), it survives its own web URL (reading the
// key back from webURL gives the same key) and its JSON form, and surrounding white space changes nothing.

#include <string>
#include <string_view>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Model/Source.h"
#include "tests/fuzz/support/FuzzCheck.h"

using namespace tarnwell;

namespace {

std::string describe(const PRKey& key) {
    return std::string(key.forge == Forge::github ? "github " : "gitlab ") + fuzz::quoted(key.host) + " " +
           fuzz::quoted(key.repo) + " " + std::to_string(key.number);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto key = PRKey::fromText(input);
    if (!key) return 0;
    const std::string what = describe(*key) + " from " + fuzz::quoted(input);

    FUZZ_CHECK(key->number > 0, "number not positive: " + what);
    FUZZ_CHECK(!key->host.empty() && key->host == Source::normalizedHost(key->host), "host not normalised: " + what);
    const auto slash = key->repo.find('/');
    FUZZ_CHECK(slash != std::string::npos && slash > 0 && slash + 1 < key->repo.size(), "repo too short: " + what);
    if (key->forge == Forge::github) {
        FUZZ_CHECK(key->repo.find('/', slash + 1) == std::string::npos, "GitHub repo of three parts: " + what);
    }

    const URL web = key->webURL();
    FUZZ_CHECK(!(web == PRKey::fallbackURL()), "a parsed key has no web URL: " + what);
    const auto back = PRKey::fromWebURL(web);
    FUZZ_CHECK(back.has_value(), "the key's web URL " + fuzz::quoted(web.absoluteString()) + " names no key: " + what);
    FUZZ_CHECK(*back == *key, "the web URL " + fuzz::quoted(web.absoluteString()) + " names " + describe(*back) +
                                  " instead of " + what);

    const PRKey decoded = fromJSON<PRKey>(toJSON(*key, DateStyle::iso8601), DateStyle::iso8601);
    FUZZ_CHECK(decoded == *key, "JSON form changed the key: " + what);

    const std::string padded = " \t" + std::string(input) + "\n ";
    const auto again = PRKey::fromText(padded);
    FUZZ_CHECK(again && *again == *key, "white space around the text changed the key: " + what);
    return 0;
}
