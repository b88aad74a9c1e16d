#pragma once

#include <cstdint>
#include <optional>

#include "TarnwellCore/Support/URL.h"

namespace tarnwell {

// The attributes one run of styled notes text carries.
struct TextAttributes {
    // InlinePresentationIntent bits; absent rather than zero when no flag is set, so that a run with no
    // styling compares equal to plain text.
    std::optional<std::uint32_t> inlinePresentationIntent;
    std::optional<URL> link;

    bool hasInlineFlag(std::uint32_t flag) const {
        return inlinePresentationIntent && (*inlinePresentationIntent & flag) != 0;
    }

    friend bool operator==(const TextAttributes& a, const TextAttributes& b);
};

// Links are equal when their absolute strings are: two parses of one address are the same link.
bool sameLink(const std::optional<URL>& a, const std::optional<URL>& b);

}  // namespace tarnwell
