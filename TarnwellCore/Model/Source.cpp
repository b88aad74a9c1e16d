/*
 * Builds a source's identity from its forge, host and owner, and converts it to JSON and to a
 * hash. The JSON reader ends in the constructor, which passes the host through normalizedHost, so
 * both routes give the id, equality and the hash one spelling per host.
 */
#include "TarnwellCore/Model/Source.h"

#include <algorithm>

#include "TarnwellCore/Model/Hashing.h"
#include "TarnwellCore/Support/Text.h"

namespace tarnwell {

Source::Source(Forge forge, std::optional<std::string> host, std::string owner)
    : forge(forge),
      host(normalizedHost(host ? std::string_view(*host) : defaultHost(forge))),
      owner(std::move(owner)) {}

std::string Source::id() const {
    std::string result(rawValue(forge));
    result += ':';
    result += host;
    result += '/';
    result += owner;
    return result;
}

std::string Source::normalizedHost(std::string_view host) {
    std::string result = text::lowercased(text::trimmed(host));
    // Two or more colons mean a bare IPv6 literal; a single colon only sets off a port, as in
    // "git.example:8443". Bracketing has to come before the port is dropped: "a::443" becomes
    // "[a::443]", which no longer ends in ":443" and so keeps its last group.
    if (!result.starts_with('[') && std::count(result.begin(), result.end(), ':') >= 2) {
        result = "[" + result + "]";
    }
    // Dropping the port may uncover space before it; trimmed again, a host normalised twice stays the same.
    if (result.ends_with(":443"))
        result = text::trimmed(std::string_view(result).substr(0, result.size() - 4));
    return result;
}

JSONValue toJSON(const Source& source, DateStyle style) {
    JSONObjectWriter writer(style);
    writer.set("forge", source.forge);
    writer.set("host", source.host);
    writer.set("owner", source.owner);
    return writer.build();
}

template <>
Source fromJSON<Source>(const JSONValue& value, DateStyle style) {
    JSONObjectReader reader(value, style);
    auto forge = reader.required<Forge>("forge");
    auto host = reader.required<std::string>("host");
    auto owner = reader.required<std::string>("owner");
    return Source(forge, std::move(host), std::move(owner));
}

}  // namespace tarnwell

std::size_t std::hash<tarnwell::Source>::operator()(const tarnwell::Source& source) const noexcept {
    std::size_t seed = 0;
    tarnwell::hashField(seed, source.forge);
    tarnwell::hashField(seed, source.host);
    tarnwell::hashField(seed, source.owner);
    return seed;
}
