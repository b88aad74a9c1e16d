/*
 * Turns web addresses of pull and merge requests into keys, and keys back into addresses, short
 * references, JSON, hashes and a sort order. fromText parses a string and hands it to fromWebURL,
 * which cuts the path into pieces, picks the forge from their shape and builds the key through the
 * constructor. That constructor normalises the host, and the JSON decoder relies on it too. In the
 * other direction, webURL takes the host apart with splitHostPort and uses the fallback when that
 * or the assembly fails.
 */
#include "TarnwellCore/Model/PRKey.h"

#include <algorithm>
#include <vector>

#include "TarnwellCore/Model/Hashing.h"
#include "TarnwellCore/Model/Source.h"
#include "TarnwellCore/Support/Text.h"

namespace tarnwell {
namespace {

// Canonically equivalent texts rank together; the raw bytes break the tie so the order stays consistent
// with exact equality.
std::strong_ordering compareText(const std::string& lhs, const std::string& rhs) {
    // ASCII text is its own normalised form, so comparing the bytes gives the same order without
    // normalising.
    if (text::isASCII(lhs) && text::isASCII(rhs)) return lhs <=> rhs;
    if (auto order = text::nfc(lhs) <=> text::nfc(rhs); order != 0) return order;
    return lhs <=> rhs;
}

bool hasNumericCharacter(std::string_view piece) {
    for (char32_t c : text::codePoints(piece)) {
        if (text::hasNumericType(c)) return true;
    }
    return false;
}

bool isASCIIDigits(std::string_view piece) {
    return !piece.empty() &&
           std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A pull-request number in a URL: ASCII digits only, leading zeros allowed, above 0 and within 64 bits.
std::optional<std::int64_t> parseNumber(std::string_view piece) {
    if (!isASCIIDigits(piece)) return std::nullopt;
    std::int64_t value = 0;
    for (char c : piece) {
        const int digit = c - '0';
        // Tested before multiplying, so the value cannot overflow. After 922337203685477580 a
        // digit 7 gives exactly the 64-bit maximum, while an 8 lowers the limit to
        // 922337203685477579 and is refused.
        if (value > (INT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (value <= 0) return std::nullopt;
    return value;
}

std::vector<std::string> nonEmptyPieces(std::string_view path) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        // Leading, doubled and trailing slashes yield no piece: "/a//b/" gives a and b.
        if (end > start) pieces.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string joined(const std::vector<std::string>& pieces, std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) result += '/';
        result += pieces[i];
    }
    return result;
}

}  // namespace

PRKey::PRKey(Forge forge, std::string_view host, std::string repo, std::int64_t number)
    : forge(forge), host(Source::normalizedHost(host)), repo(std::move(repo)), number(number) {}

std::optional<PRKey> PRKey::fromWebURL(const URL& url) {
    const std::string scheme = text::lowercased(url.scheme());
    int defaultPort = 0;
    if (scheme == "https") {
        defaultPort = 443;
    } else if (scheme == "http") {
        defaultPort = 80;
    } else {
        return std::nullopt;
    }
    std::string host = url.host().value_or("");
    if (host.empty()) return std::nullopt;
    // A port that is no number at all would otherwise vanish and the key would name another server.
    if (url.hasInvalidPort()) return std::nullopt;
    // A bare IPv6 address gets brackets, so "::1" with port 8443 becomes "[::1]:8443" and
    // splitHostPort can tell the port's colon from the address's own.
    if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
    // The scheme's default port is dropped, so https with and without 443 give one key; http with
    // 443 keeps it.
    if (auto port = url.port(); port && *port != defaultPort) host += ":" + std::to_string(*port);

    const std::vector<std::string> pieces = nonEmptyPieces(url.path());
    // The GitLab marker is looked for first, at varying depth, because groups nest.
    // "/group/sub/app/-/merge_requests/7/diffs" matches at i = 3 and gives "group/sub/app" and 7;
    // what follows the number is ignored. Adding 1 to i, not subtracting it from the unsigned
    // size, keeps an empty list from wrapping round.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (pieces[i] != "-" || pieces[i + 1] != "merge_requests") continue;
        // The first marker decides: with fewer than two pieces before it or nothing after it, the
        // address is refused, not tried as GitHub.
        if (i < 2 || i + 2 >= pieces.size()) return std::nullopt;
        auto number = parseNumber(pieces[i + 2]);
        if (!number) return std::nullopt;
        return PRKey(Forge::gitlab, host, joined(pieces, i), *number);
    }
    // GitHub's shape has fixed positions: "/owner/name/pull/42/files" gives "owner/name" and 42.
    if (pieces.size() < 4 || pieces[2] != "pull") return std::nullopt;
    auto number = parseNumber(pieces[3]);
    if (!number) return std::nullopt;
    return PRKey(Forge::github, host, pieces[0] + "/" + pieces[1], *number);
}

std::optional<PRKey> PRKey::fromText(std::string_view input) {
    const std::string trimmedText = text::trimmed(input);
    if (trimmedText.empty()) return std::nullopt;
    auto url = URL::parse(trimmedText);
    if (!url) return std::nullopt;
    return fromWebURL(*url);
}

std::string PRKey::reference() const {
    return makeReference(forge, repo, number);
}

std::string PRKey::makeReference(Forge forge, std::string_view repo, std::int64_t number) {
    std::string result(repo);
    result += forge == Forge::github ? '#' : '!';
    result += std::to_string(number);
    return result;
}

URL PRKey::webURL() const {
    auto split = splitHostPort(host);
    if (!split) return fallbackURL();
    URLParts parts;
    parts.scheme = "https";
    parts.host = split->host;
    parts.port = split->port;
    parts.path =
        "/" + repo + (forge == Forge::github ? "/pull/" : "/-/merge_requests/") + std::to_string(number);
    auto url = URL::fromParts(parts);
    return url ? *url : fallbackURL();
}

const URL& PRKey::fallbackURL() {
    // ".invalid" is reserved never to resolve, so a broken key can never open someone else's page.
    static const URL url = *URL::parse("https://unknown-host.invalid/");
    return url;
}

std::optional<PRKey::HostPort> PRKey::splitHostPort(std::string_view host) {
    const std::size_t colon = host.rfind(':');
    // No colon, or a closing bracket at the end as in "[::1]", means there is no port to split
    // off.
    if (colon == std::string_view::npos || host.ends_with(']'))
        return HostPort{std::string(host), std::nullopt};
    const std::string_view port = host.substr(colon + 1);
    // Text that does not resemble a number stays part of the host. This test is wider than ASCII
    // digits, so a port in another script's digits goes on to the strict check below and is
    // refused.
    if (!hasNumericCharacter(port) && !port.starts_with('-') && !port.starts_with('+')) {
        return HostPort{std::string(host), std::nullopt};
    }
    // At most five digits keep the sum below within 99999, so it cannot overflow; 65535 is the
    // highest port accepted.
    if (port.size() > 5 || !isASCIIDigits(port)) return std::nullopt;
    int value = 0;
    for (char c : port) value = value * 10 + (c - '0');
    if (value >= 65536) return std::nullopt;
    return HostPort{std::string(host.substr(0, colon)), value};
}

bool PRKey::matches(const PRKey& other) const {
    return forge == other.forge && host == other.host && number == other.number &&
           text::caseInsensitiveEquals(repo, other.repo);
}

std::strong_ordering operator<=>(const PRKey& lhs, const PRKey& rhs) {
    if (auto order = lhs.forge <=> rhs.forge; order != 0) return order;
    if (auto order = compareText(lhs.host, rhs.host); order != 0) return order;
    if (auto order = compareText(lhs.repo, rhs.repo); order != 0) return order;
    return lhs.number <=> rhs.number;
}

JSONValue toJSON(const PRKey& key, DateStyle style) {
    JSONObjectWriter writer(style);
    writer.set("forge", key.forge);
    writer.set("host", key.host);
    writer.set("repo", key.repo);
    writer.set("number", key.number);
    return writer.build();
}

template <>
PRKey fromJSON<PRKey>(const JSONValue& value, DateStyle style) {
    JSONObjectReader reader(value, style);
    auto forge = reader.required<Forge>("forge");
    auto host = reader.required<std::string>("host");
    auto repo = reader.required<std::string>("repo");
    auto number = reader.required<std::int64_t>("number");
    // Built through the constructor, not field by field, because that is where the host is
    // normalised.
    return PRKey(forge, host, std::move(repo), number);
}

}  // namespace tarnwell

std::size_t std::hash<tarnwell::PRKey>::operator()(const tarnwell::PRKey& key) const noexcept {
    // Hashes the exact repository text, as equality does, so two keys that matches() accepts can
    // still hash apart.
    std::size_t seed = 0;
    tarnwell::hashField(seed, key.forge);
    tarnwell::hashField(seed, key.host);
    tarnwell::hashField(seed, key.repo);
    tarnwell::hashField(seed, key.number);
    return seed;
}
