/*
 * Works out the placeholder avatar for a name (initial, tint, corner radius) and the owner shown
 * for a pull request. Everything is computed from the arguments, and names are read by code point
 * rather than by byte.
 */
#include "Tarnwell/AppModel/Common/AvatarRules.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "TarnwellCore/Support/Text.h"

namespace tarnwell {

std::string avatarInitial(std::string_view name) {
    for (const char32_t scalar : text::codePoints(name)) {
        if (!u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC)) continue;
        icu::UnicodeString letter(static_cast<UChar32>(scalar));
        letter.toUpper(icu::Locale::getRoot());
        std::string out;
        letter.toUTF8String(out);
        return out;
    }
    return "?";
}

std::uint32_t avatarNameHash(std::string_view name) {
    std::uint32_t hash = 2166136261u;
    for (const char32_t scalar : text::codePoints(text::lowercased(name))) {
        // XOR comes before the multiplication, which wraps at 32 bits; changing either would give
        // names other tints.
        hash ^= static_cast<std::uint32_t>(scalar);
        hash *= 16777619u;
    }
    return hash;
}

std::size_t avatarTintIndex(std::string_view name) {
    return avatarNameHash(name) % avatarTintCount;
}

double avatarCornerRadius(AvatarShape shape, double size) {
    return shape == AvatarShape::circle ? size * 0.5 : size * 0.22;
}

std::string avatarOwner(const PullRequest& pr) {
    const std::string& repo = pr.key.repo;
    std::size_t start = 0;
    // Empty pieces are skipped: for "/acme/app" the first pass moves start to 1, the second
    // returns "acme". Without a slash, end is clamped to the size.
    while (start < repo.size()) {
        const std::size_t end = std::min(repo.find('/', start), repo.size());
        if (end > start) return repo.substr(start, end - start);
        start = end + 1;
    }
    return repo;
}

std::string ownerAvatarHelp(const PullRequest& pr) {
    return std::string(displayName(pr.key.forge)) + " · " + avatarOwner(pr);
}

}  // namespace tarnwell
