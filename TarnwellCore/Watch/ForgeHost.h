#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>

#include "TarnwellCore/Model/Forge.h"
#include "TarnwellCore/Model/PRKey.h"

namespace tarnwell {

// One forge installation: the key of the cached viewer logins and of the poll groups.
struct ForgeHost {
    Forge forge = Forge::github;
    // Normalised, as in `PRKey::host`.
    std::string host;

    static ForgeHost of(const PRKey& key) { return ForgeHost{key.forge, key.host}; }

    friend bool operator==(const ForgeHost&, const ForgeHost&) = default;
    friend auto operator<=>(const ForgeHost&, const ForgeHost&) = default;
};

}  // namespace tarnwell

template <>
struct std::hash<tarnwell::ForgeHost> {
    std::size_t operator()(const tarnwell::ForgeHost& forgeHost) const noexcept {
        return std::hash<std::string>{}(forgeHost.host) * 31 + static_cast<std::size_t>(forgeHost.forge);
    }
};
