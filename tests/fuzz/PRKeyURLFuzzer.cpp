// Pull-request URLs that agents and users paste: a key read from text is a valid key (positive number, a
// normalised host, a repository of at least two non-empty parts), it survives its own web URL (reading the
// key back from webURL gives the same key) and its JSON form, and surrounding white space changes nothing.
// The key is also what the URL's path says: on GitHub its first four parts are the owner, the repository,
// "pull" and the number; on GitLab the parts before "-" and "merge_requests" are the project path and the
// part after them is the number (decimal digits only, leading zeros allowed).

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Model/Source.h"
#include "TarnwellCore/Support/Text.h"
#include "TarnwellCore/Support/URL.h"
#include "tests/fuzz/support/FuzzCheck.h"

using namespace tarnwell;

namespace {

std::string describe(const PRKey& key) {
    return std::string(key.forge == Forge::github ? "github " : "gitlab ") + fuzz::quoted(key.host) + " " +
           fuzz::quoted(key.repo) + " " + std::to_string(key.number);
}

// The number a path part spells: decimal digits only.
std::optional<std::int64_t> spelledNumber(const std::string& part) {
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const std::size_t first = std::min(part.find_first_not_of('0'), part.size());
    const std::string digits = part.substr(first);
    if (digits.size() > 19) return std::nullopt;
    try {
        return std::stoll(digits.empty() ? "0" : digits);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool pathNamesKey(const URL& url, const PRKey& key) {
    // The decoded path's parts between slashes, an encoded slash included, as the reader splits it.
    std::vector<std::string> parts;
    const std::string path = url.path();
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (key.forge == Forge::github) {
        return parts.size() >= 4 && parts[2] == "pull" && key.repo == parts[0] + "/" + parts[1] &&
               spelledNumber(parts[3]) == key.number;
    }
    for (std::size_t i = 2; i + 2 < parts.size(); ++i) {
        if (parts[i] != "-" || parts[i + 1] != "merge_requests") continue;
        std::string repo = parts[0];
        for (std::size_t j = 1; j < i; ++j) repo += "/" + parts[j];
        return key.repo == repo && spelledNumber(parts[i + 2]) == key.number;
    }
    return false;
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

    const auto url = URL::parse(text::trimmed(input));
    FUZZ_CHECK(url && (url->scheme() == "https" || url->scheme() == "http"), "a key from a text that isn't a web URL: " + what);
    FUZZ_CHECK(pathNamesKey(*url, *key), "the key isn't what the path says: " + what);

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
