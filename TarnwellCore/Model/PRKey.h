#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/Model/Forge.h"
#include "TarnwellCore/Support/URL.h"

namespace tarnwell {

// The identity of one pull request (GitHub) or merge request (GitLab) everywhere in the system: in files,
// in IPC payloads, as the key of every map and set of pull requests and as the last tie-break of every sort.
struct PRKey {
    Forge forge = Forge::github;
    // Always normalised (`Source::normalizedHost`), so two spellings of one host give equal keys.
    std::string host;
    // owner/name on GitHub; the full project path with every subgroup on GitLab.
    std::string repo;
    std::int64_t number = 0;

    struct HostPort {
        std::string host;
        std::optional<int> port;
        friend bool operator==(const HostPort&, const HostPort&) = default;
    };

    PRKey() = default;
    PRKey(Forge forge, std::string_view host, std::string repo, std::int64_t number);

    // Reads the forge from the shape of the path alone (".../pull/N" or ".../-/merge_requests/N"), never
    // from the host, so self-hosted instances work without configuration.
    static std::optional<PRKey> fromWebURL(const URL& url);
    // Trims the text and parses it as a web URL.
    static std::optional<PRKey> fromText(std::string_view input);

    // "owner/repo#42" on GitHub, "group/project!42" on GitLab.
    std::string reference() const;
    static std::string makeReference(Forge forge, std::string_view repo, std::int64_t number);

    // The pull request's page on its forge; `fallbackURL()` when the host cannot make a URL.
    URL webURL() const;
    // An https URL on a host that can never resolve.
    static const URL& fallbackURL();

    // Splits a normalised host into host and port; nothing when the text after the last ":" looks like a
    // port but is not a valid one.
    static std::optional<HostPort> splitHostPort(std::string_view host);

    // Same forge, host and number, and repositories equal ignoring case: how agents' loosely typed
    // references are recognised. Maps and sets always use exact equality.
    bool matches(const PRKey& other) const;

    friend bool operator==(const PRKey&, const PRKey&) = default;
    // Forge, then host, then repo, then number.
    friend std::strong_ordering operator<=>(const PRKey& lhs, const PRKey& rhs);
};

// {"forge", "host", "repo", "number"}, all required; the host is normalised again when read, so a file
// written with an unnormalised host reads back normalised.
JSONValue toJSON(const PRKey& key, DateStyle style);
template <>
PRKey fromJSON<PRKey>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell

template <>
struct std::hash<tarnwell::PRKey> {
    std::size_t operator()(const tarnwell::PRKey& key) const noexcept;
};
