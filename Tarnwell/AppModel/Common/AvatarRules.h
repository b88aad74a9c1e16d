#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "TarnwellCore/Model/PullRequest.h"

namespace tarnwell {

enum class AvatarShape { circle, roundedSquare };

// The number of tints avatars without an image choose from (the palette's series).
inline constexpr std::size_t avatarTintCount = 6;

// The first letter of the name in its full upper-case mapping ("ß" gives "SS"); "?" when the name has
// no letter.
std::string avatarInitial(std::string_view name);

// 32-bit FNV-1a over the Unicode scalars of the lower-cased name, one whole scalar per step (for ASCII
// names the ordinary byte-wise hash).
std::uint32_t avatarNameHash(std::string_view name);
// The index into the tint series: the same name, in any case, always gets the same tint.
std::size_t avatarTintIndex(std::string_view name);

double avatarCornerRadius(AvatarShape shape, double size);

// The owner of the pull request's repository: its first non-empty path piece, else the whole repo.
std::string avatarOwner(const PullRequest& pr);
// "GitHub · owner".
std::string ownerAvatarHelp(const PullRequest& pr);

}  // namespace tarnwell
