#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/Model/Forge.h"

namespace tarnwell {

// One configured GitHub organisation or GitLab group whose open pull requests are listed.
struct Source {
    Forge forge = Forge::github;
    // Always normalised (see `normalizedHost`); may end in ":" and a port.
    std::string host;
    // Kept exactly as the user typed it: GitLab group paths are case-sensitive.
    std::string owner;

    Source() = default;
    // An absent host means the forge's public host; an empty one stays empty.
    Source(Forge forge, std::optional<std::string> host, std::string owner);

    // "forge:host/owner", the key of per-source results and errors.
    std::string id() const;

    // The one rule for every host held in a source or key, so two spellings of one host compare equal:
    // trimmed, lowercased, a bare IPv6 literal bracketed, and the HTTPS default port ":443" dropped.
    static std::string normalizedHost(std::string_view host);

    friend bool operator==(const Source&, const Source&) = default;
};

// {"forge", "host", "owner"}, all required; the host is normalised again when read.
JSONValue toJSON(const Source& source, DateStyle style);
template <>
Source fromJSON<Source>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell

template <>
struct std::hash<tarnwell::Source> {
    std::size_t operator()(const tarnwell::Source& source) const noexcept;
};
